/*
 * A rebuilt module's way to the open page, measured in Debian's Chromium against gaugehost serve on
 * loopback and printed; nothing here passes or fails. The panel (the timer and velmora.rebuilt,
 * paused) is served from a folder of its own; each round renames the other build of velmora.rebuilt
 * ("ok" or "v2") over its module, as a build writes it, and times from the rename until the page
 * has the state that shows the new text, and until the new picture has loaded.
 *
 * Run by `cmake --build build/native --target bench_reload`, or by hand from the top folder:
 *   GAUGEHOST=build/native/dist/gaugehost MODULES=build/native/dist \
 *   TEST_MODULES=build/native/test-modules node bench/browser/reload.mjs [--rounds N]
 * and for the Windows build with GAUGEHOST_WINE=wine, WINEPREFIX and the build/windows folders.
 */
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launch, requireChromium, startServer } from '../../tests/browser/harness.mjs';

const executablePath = requireChromium();
/* The server runs in the panel's own folder. */
process.env.GAUGEHOST = resolve(process.env.GAUGEHOST || '');
const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 60;
const suffix = process.env.GAUGEHOST_WINE ? '.gau' : '.so';
const now = () => performance.timeOrigin + performance.now();

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

function figures(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const ms = (value) => value.toFixed(1) + ' ms';
  console.log(`${name}: median ${ms(percentile(sorted, 50))}, 90th percentile ${ms(percentile(sorted, 90))}, ` +
              `max ${ms(sorted[sorted.length - 1])} (${sorted.length} reloads)`);
}

const work = mkdtempSync(join(tmpdir(), 'velmora-bench-reload-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
for (const [from, name] of [[process.env.MODULES, 'velmora.timer'], [process.env.TEST_MODULES, 'velmora.rebuilt']]) {
  copyFileSync(join(from, name + suffix), join(work, name + suffix));
  if (existsSync(join(from, name + '.bmp')))
    copyFileSync(join(from, name + '.bmp'), join(work, name + '.bmp'));
}
const builds = {
  ok: readFileSync(join(process.env.TEST_MODULES, 'velmora.rebuilt' + suffix)),
  v2: readFileSync(join(process.env.TEST_MODULES, 'second_build', 'velmora.rebuilt' + suffix)),
};
writeFileSync(join(work, 'rebuilt.panel'), 'load velmora.timer at 0 0\nload velmora.rebuilt\n');

const browser = await launch(executablePath);
const server = await startServer(['rebuilt.panel', '--modules', '.'], work);
try {
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('#panel[data-version]');
  await page.locator('#pause').click();
  await page.waitForFunction(() => live.state.paused);
  /* The moments the row's text changed and a picture finished loading, on the page's clock. */
  await page.evaluate(() => {
    const img = document.getElementById('panel');
    img.addEventListener('load', () => { window.pictureAt = performance.timeOrigin + performance.now(); });
    const row = document.querySelector('tr[data-gauge="velmora.rebuilt"] td');
    new MutationObserver(() => { window.textAt = performance.timeOrigin + performance.now(); })
      .observe(row, { childList: true, characterData: true, subtree: true });
  });
  const module = join(work, 'velmora.rebuilt' + suffix);
  const state = [], picture = [];
  for (let i = 0; i < rounds; ++i) {
    const text = i % 2 === 0 ? 'v2' : 'ok';
    writeFileSync(module + '.new', builds[text]);
    const start = now();
    renameSync(module + '.new', module);
    await page.waitForFunction((expected) => {
      const cell = document.querySelector('tr[data-gauge="velmora.rebuilt"] td');
      const img = document.getElementById('panel');
      return cell.textContent === expected && img.complete && img.dataset.version === document.body.dataset.picture;
    }, text, { polling: 'raf', timeout: 20000 });
    const at = await page.evaluate(() => ({ text: window.textAt, picture: window.pictureAt }));
    state.push(at.text - start);
    picture.push(at.picture - start);
    await page.waitForTimeout(100);
  }
  console.log(`${process.env.GAUGEHOST_WINE ? 'Windows build under Wine' : 'native'}, ${cpus().length} cores`);
  figures('rebuilt module renamed over -> new text on the page', state);
  figures('rebuilt module renamed over -> new picture loaded in the page', picture);
} finally {
  await server.stop();
  await browser.close();
}
