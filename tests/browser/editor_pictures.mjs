/*
 * The pictures of docs/panel-editor.md, made from our example panel in Debian's Chromium: the
 * editor over the live window with the timer moved and selected (panel-editor.png), and a second
 * window with read-outs dropped from the palette (panel-editor-window.png). Not a test. From the top folder, after a native build:
 *
 *   GAUGEHOST=$PWD/build/native/dist/gaugehost node tests/browser/editor_pictures.mjs docs
 */
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launch, requireChromium, startServer } from './harness.mjs';

const executablePath = requireChromium();
const sourceDir = process.env.SOURCE_DIR || process.cwd();
const out = resolve(process.argv[2] || 'docs');

/* The example panel, and a second window for the palette's picture. */
const folder = mkdtempSync(join(tmpdir(), 'velmora-editor-pictures-'));
const example = readFileSync(join(sourceDir, 'examples/panel/panel.cfg'), 'latin1');
writeFileSync(join(folder, 'panel.cfg'), example
  .replace('Window00=Velmora gauges\r\n', 'Window00=Velmora gauges\r\nWindow01=Radio stack\r\n')
  .replace('[Views]', '[Window01]\r\nsize_mm=240,60\r\nbackground_color=38,44,52\r\n\r\n[Views]'));
copyFileSync(join(sourceDir, 'examples/panel/panel.bmp'), join(folder, 'panel.bmp'));

const server = await startServer(['panel.cfg', '--edit'], folder);
const browser = await launch(executablePath);
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(server.url);
  await page.waitForSelector('body[data-editor=ready]');
  await page.waitForSelector('#panel[data-version]');
  const idle = () => page.waitForFunction(() => !editor.sender.busy && editor.sender.next === null &&
    document.getElementById('panel').dataset.version === document.body.dataset.picture);
  const unit = await page.evaluate(() => 1 / unitsPerPixel());
  const drag = async (from, dx, dy) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + dx, from.y + dy, { steps: 6 });
    await page.mouse.up();
    await idle();
  };
  const middle = async (locator) => {
    const at = await locator.boundingBox();
    return { x: at.x + at.width / 2, y: at.y + at.height / 2 };
  };
  await drag(await middle(page.locator('.edit-box[data-name="velmora.timer!velmora.timer"]')), 12 * unit, 0);
  await page.locator('.edit-box[data-name="velmora.hdgro!velmora.hdgro"]').click();
  await page.keyboard.press('ArrowLeft');
  await idle();
  await page.locator('#edit-save').click();
  await page.waitForFunction(() => document.body.dataset.saved === '1');
  await page.locator('.edit-box[data-name="velmora.timer!velmora.timer"]').click();
  await drag(await middle(page.locator('.edit-box[data-name="velmora.timer!velmora.timer"]')), 0, 6 * unit);
  /* The picture, the gauges and the editor, down to the diff of the save. */
  const top = await page.locator('main .top').boundingBox();
  const tools = await page.locator('#editor').boundingBox();
  await page.screenshot({ path: join(out, 'panel-editor.png'), fullPage: true,
    clip: { x: 0, y: top.y - 8, width: 1280, height: tools.y + tools.height - top.y + 16 } });

  await page.locator('#edit-window').selectOption('1');
  const stage = await page.locator('#edit-stage').boundingBox();
  const small = await page.evaluate(() => 1 / unitsPerPixel());
  for (const [name, x] of [['velmora.hdgro!velmora.hdgro', 20], ['velmora.vor1ro!velmora.vor1obsro', 70],
    ['velmora.adfro!velmora.adfro', 120]]) {
    const from = await middle(page.locator(`#edit-palette li[data-name="${name}"] img`));
    await drag(from, stage.x + x * small - from.x, stage.y + 22 * small - from.y);
  }
  await page.locator('.picture').screenshot({ path: join(out, 'panel-editor-window.png') });
} finally {
  await browser.close();
  await server.stop();
  rmSync(folder, { recursive: true, force: true });
}
