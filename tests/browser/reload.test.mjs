/*
 * A module rebuilt while the live page is open, in Debian's Chromium: the server serves a folder of
 * the test's own holding the timer and velmora.rebuilt (showing "ok"); the test copies the second
 * build of velmora.rebuilt (showing "v2") over it, as a build writes a module, and the open page
 * shows the new gauge without being loaded again, with the clock, the pause and the timer's count
 * as they were. A rebuild cut short is refused on the page, and the gauge runs on.
 *
 * GAUGEHOST names the program (GAUGEHOST_WINE the Wine that runs gaugehost.exe), MODULES the
 * shipped modules' folder, TEST_MODULES the test-only modules' folder.
 */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, requireChromium, startServer } from './harness.mjs';

const executablePath = requireChromium();
const wait = { timeout: 20000 };
const suffix = process.env.GAUGEHOST_WINE ? '.gau' : '.so';

let browser;
before(async () => {
  browser = await launch(executablePath);
});
after(async () => {
  await browser?.close();
});

/* A module and, natively, the face beside it. */
function copyModule(from, name, to) {
  copyFileSync(join(from, name + suffix), join(to, name + suffix));
  if (existsSync(join(from, name + '.bmp')))
    copyFileSync(join(from, name + '.bmp'), join(to, name + '.bmp'));
}

/* Written as a build writes it: a new file, renamed over the old. */
function rebuild(file, bytes) {
  writeFileSync(file + '.new', bytes);
  renameSync(file + '.new', file);
}

async function rowShows(page, gauge, text) {
  await page.waitForFunction(([name, expected]) => {
    const cell = document.querySelector(`tr[data-gauge="${name}"] td`);
    return cell && cell.textContent === expected;
  }, [gauge, text], wait);
}

test('a module rebuilt under the open page is shown anew, the clock and the timer as they were', async () => {
  const work = mkdtempSync(join(tmpdir(), 'velmora-reload-'));
  let server, page;
  const problems = [];
  try {
    copyModule(process.env.MODULES, 'velmora.timer', work);
    copyModule(process.env.TEST_MODULES, 'velmora.rebuilt', work);
    writeFileSync(join(work, 'rebuilt.panel'), 'load velmora.timer at 0 0\nload velmora.rebuilt\n');
    server = await startServer(['rebuilt.panel', '--modules', '.'], work);
    page = await browser.context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(server.url);
    await page.waitForSelector('#panel[data-version]', wait);
    await rowShows(page, 'velmora.rebuilt', 'ok');

    /* The timer counting at ten times real time, then paused, the clock set apart from its start. */
    await page.getByLabel('10× real time', { exact: true }).check();
    await page.locator('#clock-time').fill('9:30:00');
    await page.locator('#clock-set').click();
    /* ST/SP: the right one of the timer's two buttons (velmora.rebuilt's button faults). */
    const startStop = await page.evaluate(() => {
      const timer = live.state.gauges[0].box;
      return live.state.cursors.filter((c) => c.cursor === 'hand' && c.x + c.width <= timer.x + timer.width)
        .sort((a, b) => b.x - a.x)[0];
    });
    await page.evaluate((box) => fetch('/click', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ x: box.x + box.width / 2, y: box.y + box.height / 2 }),
    }), startStop);
    await page.waitForFunction(() => live.state.gauges[0].texts[0] >= '0:00:03', null, wait);
    await page.locator('#pause').click();
    await page.waitForFunction(() => live.state.paused, null, wait);
    const before = await page.evaluate(() => ({
      timer: live.state.gauges[0].texts[0], clock: live.state.clock.time, speed: live.state.clock.speed,
      ticks: live.state.ticks, picture: live.state.picture,
    }));
    /* Marks this page: a page loaded again would not have it. */
    await page.evaluate(() => { window.sameDocument = true; });

    const module = join(work, 'velmora.rebuilt' + suffix);
    const good = readFileSync(module);
    rebuild(module, readFileSync(join(process.env.TEST_MODULES, 'second_build', 'velmora.rebuilt' + suffix)));
    await rowShows(page, 'velmora.rebuilt', 'v2');
    await page.waitForFunction(() => {
      const img = document.getElementById('panel');
      return img.complete && img.dataset.version === document.body.dataset.picture;
    }, null, wait);
    assert.match(await page.locator('#reloads').textContent(), /^velmora\.rebuilt reloaded at \d\d:\d\d:\d\d$/);
    const after = await page.evaluate(() => ({
      same: window.sameDocument === true, timer: live.state.gauges[0].texts[0], clock: live.state.clock.time,
      speed: live.state.clock.speed, ticks: live.state.ticks, paused: live.state.paused,
      picture: live.state.picture,
    }));
    assert.ok(after.same, 'the page was not loaded again');
    assert.deepEqual([after.timer, after.clock, after.speed, after.ticks, after.paused],
      [before.timer, before.clock, before.speed, before.ticks, true], 'the timer, the clock and the pause as they were');
    assert.ok(after.picture > before.picture, 'a new picture');

    /* Cut short by a build that has not finished: said on the page, the "v2" build runs on. */
    rebuild(module, good.subarray(0, Math.floor(good.length / 3)));
    await page.waitForFunction(() => /not reloaded/.test(document.getElementById('reloads').textContent), null, wait);
    assert.match(await page.locator('#reloads').textContent(),
      /^velmora\.rebuilt not reloaded at \d\d:\d\d:\d\d: .* is cut short: .*; the module loaded before runs on$/);
    await page.locator('#pause').click();
    await page.waitForFunction((ticks) => live.state.ticks > ticks + 5, before.ticks, wait);
    await rowShows(page, 'velmora.rebuilt', 'v2');
  } finally {
    await page?.close();
    const ended = await server?.stop();
    rmSync(work, { recursive: true, force: true });
    assert.deepEqual(problems, [], 'the page threw');
    if (ended)
      assert.equal(ended.status, 0, 'gaugehost serve stops cleanly');
  }
});
