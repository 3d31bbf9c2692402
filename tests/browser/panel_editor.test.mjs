/*
 * The panel editor driven as a panel builder drives it, in Debian's Chromium, against
 * `gaugehost serve panel.cfg --edit` (natively, or gaugehost.exe under Wine): gauges dragged,
 * resized and dropped from the palette, undone, saved, and a file changed underneath. Each flow
 * gets a scratch folder of its own with our panel file (CRLF line ends, a comment, two windows,
 * the second empty) and the example panel's background, and a server of its own on it.
 * GAUGEHOST names the program (GAUGEHOST_WINE the Wine that runs gaugehost.exe), SOURCE_DIR the
 * source tree.
 */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, requireChromium, runGaugehost, startServer } from './harness.mjs';

const executablePath = requireChromium();
const sourceDir = process.env.SOURCE_DIR || process.cwd();
const wait = { timeout: 15000 };

/* Window00 as the example panel lays it out, on its 600 by 160 background; Window01 has no gauges. */
const panelText = [
  '// A panel for the editor\'s tests.',
  '[Window Titles]',
  'Window00=Main panel',
  'Window01=Radio stack',
  '',
  '[Window00]',
  'file=panel.bmp',
  'ident=MAIN_PANEL',
  '',
  'gauge00=velmora.timer!velmora.timer,     24, 30, 360, 100   ; the timer at twice its size',
  'gauge01=velmora.hdgro!velmora.hdgro,    412, 72',
  'gauge02=velmora.vor1ro!velmora.vor1obsro, 464, 68, 48',
  'gauge03=velmora.adfro!velmora.adfro,    532, 72',
  '',
  '[Window01]',
  'size_mm=200,80',
  'background_color=20,30,40',
  '',
].join('\r\n');

let browser;
before(async () => {
  browser = await launch(executablePath);
});
after(async () => {
  await browser?.close();
});

async function openEditor() {
  const folder = mkdtempSync(join(tmpdir(), 'velmora-editor-'));
  const file = join(folder, 'panel.cfg');
  writeFileSync(file, panelText);
  copyFileSync(join(sourceDir, 'examples/panel/panel.bmp'), join(folder, 'panel.bmp'));
  const server = await startServer(['panel.cfg', '--edit'], folder);
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(server.url);
  await page.waitForSelector('body[data-editor=ready]', wait);
  await page.waitForSelector('#panel[data-version]', wait);
  await settled(page);
  return {
    folder, file, server, page,
    read: () => readFileSync(file, 'latin1'),
    async close() {
      /* A page with unsaved changes asks before it goes: the tests say yes. */
      page.on('dialog', (dialog) => dialog.accept());
      await page.close({ runBeforeUnload: true });
      const ended = await server.stop();
      rmSync(folder, { recursive: true, force: true });
      assert.deepEqual(problems, [], 'the page threw');
      assert.equal(ended.status, 0, 'gaugehost serve stops cleanly');
    },
  };
}

/* Every layout sent has been answered. */
async function settled(page) {
  await page.waitForFunction(() => !editor.sender.busy && editor.sender.next === null, null, wait);
}

function box(page, name) {
  return page.locator(`.edit-box[data-name="${name}"]`);
}

/* Screen pixels a design unit spans on the stage. */
async function pixelsPerUnit(page) {
  return page.evaluate(() => 1 / unitsPerPixel());
}

/* Holds the mouse on `from`, moves it by (dx, dy) screen pixels in steps, and lets go. */
async function drag(page, from, dx, dy) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx, from.y + dy, { steps: 8 });
  await page.mouse.up();
  await settled(page);
}

async function middle(locator) {
  const at = await locator.boundingBox();
  return { x: at.x + at.width / 2, y: at.y + at.height / 2 };
}

async function save(page) {
  const before = await page.evaluate(() => document.body.dataset.saved || '');
  await page.locator('#edit-save').click();
  await page.waitForFunction((was) => (document.body.dataset.saved || '') !== was, before, wait);
  return page.evaluate(() => document.body.dataset.saved);
}

/* The lines of two versions of the file that differ, by line number. */
function changedLines(before, after) {
  const a = before.split('\r\n');
  const b = after.split('\r\n');
  assert.equal(a.length, b.length, 'as many lines after as before');
  return a.map((line, i) => [i + 1, line, b[i]]).filter(([, was, now]) => was !== now);
}

const flows = [
  {
    name: 'the timer dragged 40 units right and saved: one line of the file differs, and check passes',
    async run({ page, read, folder }) {
      const before = read();
      const timer = box(page, 'velmora.timer!velmora.timer');
      await drag(page, await middle(timer), 40 * await pixelsPerUnit(page), 0);
      await page.waitForFunction(() => /, +64, 30, 360, 100 /.test(document.getElementById('edit-line').textContent),
                                 null, wait);
      assert.equal(await page.evaluate(() => document.body.dataset.unsaved), 'true', 'marked unsaved');
      /* The live panel draws the timer at its new place: the server's own box for it says so. */
      await page.waitForFunction(() => live.state.gauges.some((g) => g.name === 'velmora.timer' && g.box.x === 64),
                                 null, wait);
      assert.notEqual(await save(page), 'refused');
      const after = read();
      assert.deepEqual(changedLines(before, after), [[10,
        'gauge00=velmora.timer!velmora.timer,     24, 30, 360, 100   ; the timer at twice its size',
        'gauge00=velmora.timer!velmora.timer,     64, 30, 360, 100   ; the timer at twice its size']]);
      assert.match(await page.locator('#edit-diff').textContent(), /^\+gauge00=velmora\.timer!velmora\.timer, +64, 30/m,
                   'the page shows the diff it wrote');
      assert.equal(await page.evaluate(() => document.body.dataset.unsaved), 'false');
      assert.equal(readFileSync(join(folder, 'panel.cfg.bak'), 'latin1'), before, 'the file before is kept');
      const check = runGaugehost(['check', 'panel.cfg'], folder);
      assert.equal(check.status, 0, `check fails on the saved file:\n${check.stdout}${check.stderr}`);
    },
  },
  {
    name: 'the heading read-out resized with Shift keeps its face\'s proportions',
    async run({ page }) {
      const heading = box(page, 'velmora.hdgro!velmora.hdgro');
      await heading.click();
      const corner = await middle(heading.locator('.edit-handle.se'));
      const unit = await pixelsPerUnit(page);
      await page.keyboard.down('Shift');
      /* Pulled more down than right: without Shift the box would be 2 by 3 units taller than wide. */
      await drag(page, corner, 32 * unit, 48 * unit);
      await page.keyboard.up('Shift');
      const gauge = await page.evaluate(() => selectedGauge());
      assert.deepEqual([gauge.width, gauge.height], [64, 32], 'twice the face in each direction');
      await page.waitForFunction(() => document.getElementById('edit-line').textContent ===
                                   'gauge01=velmora.hdgro!velmora.hdgro,    412, 72, 64, 32', null, wait);
      await page.waitForFunction(() => live.state.gauges.some((g) => g.name === 'velmora.hdgro' &&
                                                                      g.box.width === 64 && g.box.height === 32),
                                 null, wait);
    },
  },
  {
    name: 'read-outs dragged from the palette into the empty window become its next gauge lines',
    async run({ page, read }) {
      const before = read();
      await page.locator('#edit-window').selectOption('1');
      await page.waitForFunction(() => document.querySelector('.edit-background').complete, null, wait);
      const stage = await page.locator('#edit-stage').boundingBox();
      const unit = await pixelsPerUnit(page);
      for (const [name, x] of [['velmora.adfro!velmora.adfro', 10], ['velmora.hdgro!velmora.hdgro', 60]]) {
        const item = page.locator(`#edit-palette li[data-name="${name}"]`);
        const from = await middle(item.locator('img'));
        const to = { x: stage.x + x * unit, y: stage.y + 20 * unit };
        await drag(page, from, to.x - from.x, to.y - from.y);
      }
      assert.equal(await box(page, 'velmora.adfro!velmora.adfro').count(), 1, 'the new gauge is on the window');
      assert.notEqual(await save(page), 'refused');
      const after = read();
      assert.equal(after, before + 'gauge00=velmora.adfro!velmora.adfro, 10, 20\r\n' +
                          'gauge01=velmora.hdgro!velmora.hdgro, 60, 20\r\n');
      assert.equal(await page.locator('#edit-line').textContent(), 'gauge01=velmora.hdgro!velmora.hdgro, 60, 20');
    },
  },
  {
    name: 'two changes saved, then undone twice and saved: the file is the original byte for byte',
    async run({ page, read, folder }) {
      const original = read();
      await drag(page, await middle(box(page, 'velmora.timer!velmora.timer')), 0, 20 * await pixelsPerUnit(page));
      await box(page, 'velmora.adfro!velmora.adfro').click();
      await page.keyboard.press('Delete');
      await settled(page);
      assert.equal(await box(page, 'velmora.adfro!velmora.adfro').count(), 0, 'Delete removes it');
      await page.waitForFunction(() => live.state.gauges.length === 3, null, wait);
      await save(page);
      assert.notEqual(read(), original);
      assert.doesNotMatch(read(), /adfro/, 'the removed gauge\'s line is gone');
      await page.keyboard.press('Control+Z');
      await page.keyboard.press('Control+Z');
      await settled(page);
      assert.equal(await page.evaluate(() => document.body.dataset.unsaved), 'true', 'undone past the save');
      await page.keyboard.press('Control+Shift+Z');
      await page.keyboard.press('Control+Z');
      await settled(page);
      await save(page);
      assert.equal(read(), original, 'the file as it was');
      assert.equal(readFileSync(join(folder, 'panel.cfg.bak'), 'latin1'), original);
      assert.ok(existsSync(join(folder, 'panel.cfg.bak2')), 'the second save keeps its own backup');
    },
  },
  {
    name: 'a change written by another program before Save: the page says so and nothing is overwritten',
    async run({ page, file }) {
      await drag(page, await middle(box(page, 'velmora.timer!velmora.timer')), 10 * await pixelsPerUnit(page), 0);
      const theirs = panelText.replace('gauge01=velmora.hdgro!velmora.hdgro,    412, 72',
                                       'gauge01=velmora.hdgro!velmora.hdgro,    400, 72');
      writeFileSync(file, theirs);
      assert.equal(await save(page), 'refused');
      assert.match(await page.locator('#edit-message').textContent(), /changed by another program/);
      assert.equal(readFileSync(file, 'latin1'), theirs, 'the other program\'s change stands');
      assert.equal(await page.evaluate(() => document.body.dataset.unsaved), 'true', 'the edit is still unsaved');
      const asked = new Promise((resolve) => page.once('dialog', (dialog) => {
        resolve(dialog.type());
        dialog.accept();
      }));
      const closed = page.waitForEvent('close').then(() => 'closed without asking');
      await page.close({ runBeforeUnload: true });
      assert.equal(await Promise.race([asked, closed]), 'beforeunload', 'a page with unsaved changes asks first');
    },
  },
  {
    name: 'out of edit mode a click on ST/SP presses it; in edit mode it selects the timer',
    async run({ page }) {
      const cells = () => page.evaluate(() => live.state.gauges.find((g) => g.name === 'velmora.timer').texts[0]);
      const stage = await page.locator('#edit-stage').boundingBox();
      const unit = await pixelsPerUnit(page);
      const startStop = await page.evaluate(() => live.state.cursors.filter((c) => c.cursor === 'hand')
        .sort((a, b) => b.x - a.x)[0]);
      const at = { x: stage.x + (startStop.x + startStop.width / 2) * unit, y: stage.y + (startStop.y + startStop.height / 2) * unit };
      await page.mouse.click(at.x, at.y);
      assert.equal(await page.evaluate(() => selectedGauge().name), 'velmora.timer!velmora.timer');
      await page.locator('#edit-toggle').click();
      await page.mouse.click(at.x, at.y);
      await page.getByLabel('60× real time', { exact: true }).check();
      await page.waitForFunction(() => live.state.gauges.find((g) => g.name === 'velmora.timer').texts[0] !== '0:00:00',
                                 null, wait);
      assert.match(await cells(), /^0:0\d:\d\d$/);
    },
  },
];

for (const flow of flows) {
  test(flow.name, async () => {
    const opened = await openEditor();
    try {
      await flow.run(opened);
    } finally {
      await opened.close();
    }
  });
}
