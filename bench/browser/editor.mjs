/*
 * The panel editor's figure, measured in Debian's Chromium against gaugehost serve PANEL.cfg --edit
 * on loopback and printed; nothing here passes or fails. Run by `cmake --build build/native
 * --target bench_editor`, or by hand from the top folder:
 * GAUGEHOST=$PWD/build/native/dist/gaugehost node bench/browser/editor.mjs [--drags N] [--zoom Z]
 *
 *   drag    the timer of the example panel's window dragged by 4 design units (right, then back
 *           left), from the dispatch of the pointer's move in the page until the live picture that
 *           shows the timer at its new place has loaded, 200 times; and the editor's POST of the
 *           layout alone, from the page's fetch to its answer. The page's zoom is its own (Fit: the
 *           window drawn at the size the page has room for), or --zoom Z (1 to 8)
 */
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, requireChromium, startServer } from '../../tests/browser/harness.mjs';

const executablePath = requireChromium();
const sourceDir = process.env.SOURCE_DIR || process.cwd();
const drags = Number(process.argv[process.argv.indexOf('--drags') + 1]) || 200;
const zoom = process.argv.includes('--zoom') ? process.argv[process.argv.indexOf('--zoom') + 1] : null;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

function figures(name, times) {
  times.sort((a, b) => a - b);
  console.log(`${name}: median ${percentile(times, 50).toFixed(1)} ms, 99th percentile ` +
    `${percentile(times, 99).toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms over ${times.length}`);
}

const folder = mkdtempSync(join(tmpdir(), 'velmora-editor-bench-'));
for (const name of ['panel.cfg', 'panel.bmp'])
  copyFileSync(join(sourceDir, 'examples/panel', name), join(folder, name));
const server = await startServer(['panel.cfg', '--edit'], folder);
const browser = await launch(executablePath);
try {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('body[data-editor=ready]');
  await page.waitForSelector('#panel[data-version]');
  /* Paused, the ticks change no text: every new picture is a move's. */
  await page.evaluate(() => fetch('/pause', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                              body: '{"paused":true}' }));
  if (zoom) {
    await page.locator('#zoom').selectOption(zoom);
    await page.waitForFunction(() => document.getElementById('panel').complete);
  }
  const unit = await page.evaluate(() => 1 / unitsPerPixel());
  const timer = page.locator('.edit-box[data-name="velmora.timer!velmora.timer"]');
  const pictures = [], posts = [];
  for (let i = 0; i < drags; ++i) {
    const at = await timer.boundingBox();
    const from = { x: at.x + at.width / 2, y: at.y + at.height / 2 };
    const dx = (i % 2 ? -4 : 4) * unit;
    await page.waitForFunction(() => !editor.sender.busy &&
      document.getElementById('panel').dataset.version === document.body.dataset.picture);
    await page.evaluate(() => {
      const img = document.getElementById('panel');
      const before = Number(img.dataset.version);
      const post = window.fetch;
      window.measured = new Promise((resolve) => {
        let moved = 0, asked = 0, answered = 0;
        window.fetch = async (...args) => {
          asked = performance.now();
          const answer = await post(...args);
          answered = performance.now();
          window.fetch = post;
          return answer;
        };
        /* The drag's move, not the one that brings the mouse over the timer. */
        window.addEventListener('pointermove', function held(event) {
          if (event.buttons === 1) {
            moved = performance.now();
            window.removeEventListener('pointermove', held, true);
          }
        }, true);
        img.addEventListener('load', function loaded() {
          if (Number(img.dataset.version) > before) {
            img.removeEventListener('load', loaded);
            resolve([performance.now() - moved, answered - asked]);
          }
        });
      });
    });
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + dx, from.y);
    const [picture, round] = await page.evaluate(() => window.measured);
    await page.mouse.up();
    pictures.push(picture);
    posts.push(round);
  }
  const shown = await page.evaluate(() => document.getElementById('zoom').value);
  figures(`drag to new picture (zoom ${shown})`, pictures);
  figures('the layout\'s POST answered', posts);
} finally {
  await browser.close();
  await server.stop();
  rmSync(folder, { recursive: true, force: true });
}
