/*
 * A gauge that faults beside the timer, in Debian's Chromium: the fault's report shown on the
 * page, the timer counting on through it, and the gauge running again after "Try again", and
 * once a mended build is renamed over its module file (a click on it then faults no more). GAUGEHOST names the program (GAUGEHOST_WINE the Wine
 * that runs gaugehost.exe), TEST_MODULES the folder of the faulting test modules.
 */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launch, requireChromium, startServer } from './harness.mjs';

const executablePath = requireChromium();
const wait = { timeout: 15000 };

let browser;
let work;
before(async () => {
  browser = await launch(executablePath);
  work = mkdtempSync(join(tmpdir(), 'velmora-fault-'));
  mkdirSync(join(work, 'modules'));
  for (const [folder, prefix] of [[dirname(process.env.GAUGEHOST), 'velmora.timer.'],
                                  [process.env.TEST_MODULES, 'velmora.faulty_click.']])
    for (const name of readdirSync(folder))
      if (name.startsWith(prefix))
        copyFileSync(join(folder, name), join(work, 'modules', name));
  writeFileSync(join(work, 'fault.panel'), 'load velmora.timer at 0 0\nload velmora.faulty_click at 200 0\n');
});
after(async () => {
  await browser?.close();
  if (work)
    rmSync(work, { recursive: true, force: true });
});

/* The page point over the middle of a box given in panel units. */
async function onPicture(page, box) {
  const map = await page.evaluate(() => live.state.map);
  const img = await page.locator('#panel').boundingBox();
  const scale = img.width / map.width;
  return {
    x: img.x + ((box.x + box.width / 2 - map.origin_x) * map.pixels_per_unit) * scale,
    y: img.y + ((box.y + box.height / 2 - map.origin_y) * map.pixels_per_unit) * scale,
  };
}

function rowText(page, gauge) {
  return page.locator(`tr[data-gauge="${gauge}"] td`).textContent();
}

/* The timer's text changes from `from` while the page is watched: it is counting. */
async function counts(page, from) {
  await page.waitForFunction((before) => {
    const text = document.querySelector('tr[data-gauge="velmora.timer"] td').textContent;
    return text.length === before.length && text > before;
  }, from, wait);
}

/* The build in `folder` renamed over the panel's module file, as a build writes it. */
function install(folder) {
  const name = readdirSync(folder).find((file) => /^velmora\.faulty_click\.(so|gau)$/.test(file));
  copyFileSync(join(folder, name), join(work, 'modules', name + '.new'));
  renameSync(join(work, 'modules', name + '.new'), join(work, 'modules', name));
}

async function clickFaulty(page) {
  const faulty = await page.evaluate(() => live.state.gauges.find((g) => g.name === 'velmora.faulty_click').box);
  await page.mouse.click(...Object.values(await onPicture(page, faulty)));
}

async function fault(page) {
  const before = await rowText(page, 'velmora.timer');
  await clickFaulty(page);
  await page.locator('#fault').waitFor({ state: 'visible', ...wait });
  assert.match(await page.locator('#fault-text').textContent(),
    /^velmora\.faulty_click: fault in mouse handler of rectangle 1 \(SIGSEGV at module offset 0x[0-9A-F]+\)$/);
  assert.match(await rowText(page, 'velmora.faulty_click'), /^faulted: velmora\.faulty_click: fault in/);
  assert.equal(await page.locator('tr[data-gauge="velmora.faulty_click"].faulted').count(), 1, 'its row greyed');
  await counts(page, before);
}

async function runsAgain(page) {
  await page.locator('#fault').waitFor({ state: 'hidden', ...wait });
  await page.waitForFunction(() =>
    document.querySelector('tr[data-gauge="velmora.faulty_click"] td').textContent === 'ok', null, wait);
  await counts(page, await rowText(page, 'velmora.timer'));
}

test('a gauge that faults beside the timer: the report shown, the timer counting on, the gauge back', async () => {
  const server = await startServer(['fault.panel', '--modules', 'modules'], work);
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  try {
    await page.goto(server.url);
    await page.waitForSelector('#panel[data-version]', wait);
    /* The timer counts at 60 times real time from ST/SP, its right-hand button. */
    await page.getByLabel('60× real time', { exact: true }).check();
    const timer = await page.evaluate(() => live.state.gauges.find((g) => g.name === 'velmora.timer').box);
    const hands = await page.evaluate((box) => live.state.cursors.filter((c) =>
      c.cursor === 'hand' && c.x < box.x + box.width).sort((a, b) => a.x - b.x), timer);
    await page.mouse.click(...Object.values(await onPicture(page, hands[hands.length - 1])));
    await counts(page, '0:00:00');

    await fault(page);
    await page.locator('#fault-retry').click();
    await runsAgain(page);

    await fault(page);
    install(join(process.env.TEST_MODULES, 'mended'));
    await runsAgain(page);
    /* The mended build answers the click that faulted. */
    await clickFaulty(page);
    await counts(page, await rowText(page, 'velmora.timer'));
    assert.equal(await page.evaluate(async () => (await (await fetch('/state')).json()).faults.length), 0,
      'the mended gauge is clicked without a fault');
    assert.ok(await page.locator('#fault').isHidden());
  } finally {
    await page.close();
    const ended = await server.stop();
    assert.deepEqual(problems, [], 'the page threw');
    assert.equal(ended.status, 0, 'gaugehost serve stops cleanly');
  }
});
