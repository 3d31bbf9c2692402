/*
 * The live panel driven as a user drives it, in Debian's Chromium: clicks on the picture, the
 * sliders, the switch, the clock's fields, the keys, and the recording downloaded and replayed by
 * gaugehost itself. Each flow gets a server of its own on examples/panel.panel, so no flow sees
 * another's clicks (one flow serves the example panel file's window). GAUGEHOST names the program (GAUGEHOST_WINE the Wine that runs gaugehost.exe),
 * SOURCE_DIR the source tree.
 */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, requireChromium, runGaugehost, startServer } from './harness.mjs';

const executablePath = requireChromium();
const sourceDir = process.env.SOURCE_DIR || process.cwd();
const scenario = 'examples/panel.panel';
const wait = { timeout: 10000 };

let browser;
before(async () => {
  browser = await launch(executablePath);
});
after(async () => {
  await browser?.close();
});

async function openPanel(viewport, args = [scenario]) {
  const server = await startServer(args, sourceDir);
  const page = await browser.context.newPage();
  if (viewport)
    await page.setViewportSize(viewport);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(server.url);
  await page.waitForSelector('#panel[data-version]', wait);
  return {
    server, page, problems,
    async close() {
      await page.close();
      const ended = await server.stop();
      assert.deepEqual(problems, [], 'the page threw');
      assert.equal(ended.status, 0, 'gaugehost serve stops cleanly on SIGTERM (Ctrl-C under Wine)');
    },
  };
}

/* Waits until the gauge's row in the list shows `text`, and the picture shown is the newest. */
async function shows(page, gauge, text) {
  await page.waitForFunction(([name, expected]) => {
    const cell = document.querySelector(`tr[data-gauge="${name}"] td`);
    return cell && cell.textContent === expected;
  }, [gauge, text], wait);
  await page.waitForFunction(() => {
    const img = document.getElementById('panel');
    return img.complete && img.dataset.version === document.body.dataset.picture;
  }, null, wait);
}

/* The page point over the middle of a box given in panel units, the picture scrolled into sight. */
async function onPicture(page, box) {
  await page.locator('#panel').scrollIntoViewIfNeeded();
  const map = await page.evaluate(() => live.state.map);
  const img = await page.locator('#panel').boundingBox();
  const scale = img.width / map.width;
  return {
    x: img.x + ((box.x + box.width / 2 - map.origin_x) * map.pixels_per_unit) * scale,
    y: img.y + ((box.y + box.height / 2 - map.origin_y) * map.pixels_per_unit) * scale,
  };
}

/* The timer's buttons, as the hand-cursor boxes the page was sent: RST left, ST/SP right. */
async function buttons(page) {
  const boxes = await page.evaluate(() => live.state.cursors.filter((c) => c.cursor === 'hand'));
  boxes.sort((a, b) => a.x - b.x);
  assert.equal(boxes.length, 2, 'the timer asks for the hand over two buttons');
  return { reset: boxes[0], startStop: boxes[1] };
}

async function setClock(page, time, speedLabel) {
  if (speedLabel)
    await page.getByLabel(speedLabel, { exact: true }).check();
  if (time) {
    await page.locator('#clock-time').fill(time);
    await page.locator('#clock-set').click();
  }
}

async function setExactly(page, name, text) {
  const field = page.locator(`#var-${name}-value`);
  await field.fill(text);
  await field.press('Enter');
  await page.waitForFunction(([variable, value]) =>
    live.state.controls.some((c) => c.name === variable && c.value === value), [name, text], wait);
}

/*
 * Holds the slider's thumb and moves it right in quarter pixels until it reads `target`, as a
 * hand dragging it slowly would; the mouse stays down.
 */
async function dragSliderTo(page, selector, target) {
  const slider = page.locator(selector);
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  for (let x = page.dragX; x < box.x + box.width; x += 0.25) {
    await page.mouse.move(x, y);
    const value = Number(await slider.inputValue());
    if (value === target) {
      page.dragX = x;
      return;
    }
    assert.ok(value < target, `the slider passed ${target} (at ${value})`);
  }
  assert.fail(`the slider never read ${target}`);
}

const flows = [
  {
    name: 'ST/SP pressed on the picture counts the simulator clock: 0:00:09 nine seconds on',
    /* A narrow window draws the picture smaller than its pixels: the click still finds ST/SP. */
    viewport: { width: 480, height: 800 },
    async run({ page }) {
      const shown = await page.locator('#panel').boundingBox();
      assert.ok(shown.width < (await page.evaluate(() => live.state.map.width)), 'the picture is drawn smaller');
      await setClock(page, '10:15:00', 'stands still');
      await shows(page, 'velmora.timer', '0:00:00');
      const { startStop } = await buttons(page);
      const at = await onPicture(page, startStop);
      await page.mouse.move(at.x, at.y);
      assert.ok(await page.locator('#panel.hand').count(), 'the hand over ST/SP');
      await page.mouse.move(at.x - 30, at.y);
      assert.equal(await page.locator('#panel.hand').count(), 0, 'no hand over the display');
      await page.mouse.click(at.x, at.y);
      await setClock(page, '10:15:09');
      await shows(page, 'velmora.timer', '0:00:09');
    },
  },
  {
    name: 'a panel file\'s window: ST/SP on the timer drawn at twice its size counts',
    args: ['examples/panel/panel.cfg'],
    async run({ page }) {
      await setClock(page, '9:59:50', 'stands still');
      const { startStop } = await buttons(page);
      assert.equal(startStop.width, 30, 'the hand box is the timer\'s, doubled on the window');
      await page.mouse.click(...Object.values(await onPicture(page, startStop)));
      await setClock(page, '10:00:05');
      await shows(page, 'velmora.timer', '0:00:15');
    },
  },
  {
    name: 'the heading dragged through north shows "360", then "001"',
    async run({ page }) {
      await setExactly(page, 'HEADING', '350');
      await shows(page, 'velmora.hdgro', '350');
      const sent = await page.evaluate(() => live.state.controls.find((c) => c.name === 'HEADING'));
      const slider = page.locator('#var-HEADING');
      assert.deepEqual(await slider.evaluate((s) => [Number(s.min), Number(s.max), Number(s.step)]),
        [sent.min, sent.max, sent.step], 'the slider spans the range the server sent');
      assert.ok(sent.unit && (await page.locator('label[for="var-HEADING"]').textContent()).includes(sent.unit),
        'the label shows the unit the server sent');
      const box = await slider.boundingBox();
      /* The thumb at 350 of 0 to 720: down on it, then drag. */
      page.dragX = box.x + 8 + (350 / 720) * (box.width - 16);
      await page.mouse.move(page.dragX, box.y + box.height / 2);
      await page.mouse.down();
      await dragSliderTo(page, '#var-HEADING', 360);
      await shows(page, 'velmora.hdgro', '360');
      await dragSliderTo(page, '#var-HEADING', 361);
      await shows(page, 'velmora.hdgro', '001');
      await page.mouse.up();
    },
  },
  {
    name: 'the ADF signal switched off shows "---", and on again the bearing',
    async run({ page }) {
      await shows(page, 'velmora.adfro', '020');
      await page.locator('#var-ADF_SIGNAL').click();
      await shows(page, 'velmora.adfro', '---');
      await page.locator('#var-ADF_SIGNAL').click();
      await shows(page, 'velmora.adfro', '020');
    },
  },
  {
    name: 'space pauses, "." steps one tick, space runs again',
    async run({ page }) {
      await page.locator('h1').click();
      await page.keyboard.press(' ');
      await page.waitForFunction(() => live.state.paused, null, wait);
      const ticks = await page.evaluate(() => live.state.ticks);
      await page.keyboard.press('.');
      await page.waitForFunction((before) => live.state.ticks === before + 1, ticks, wait);
      await page.waitForTimeout(300);
      const now = await page.evaluate(async () => (await (await fetch('/state')).json()).ticks);
      assert.equal(now, ticks + 1, 'paused, no tick but the step');
      assert.match(await page.locator('#status').textContent(), /paused at tick/);
      await page.keyboard.press(' ');
      await page.waitForFunction((before) => !live.state.paused, ticks, wait);
      /* Faster than the answers come: each key acts on what the one before it did, in order. */
      for (const key of [' ', '.', '.', ' '])
        await page.keyboard.press(key);
      await page.waitForFunction(() => !live.state.paused && live.state.ticks > 0, null, wait);
      await page.waitForTimeout(300);
      assert.equal((await (await page.request.get(new URL('/state', page.url()).href)).json()).paused, false,
        'pause, two steps and run leave the panel running');
    },
  },
  {
    name: 'a recorded session replays with gaugehost and passes',
    async run({ page }) {
      const { reset, startStop } = await buttons(page);
      await setClock(page, '23:59:50', 'stands still');
      await page.mouse.click(...Object.values(await onPicture(page, startStop)));
      await setExactly(page, 'HEADING', '359.6');
      await setExactly(page, 'VOR1_COURSE', 'inf');
      await setExactly(page, 'ADF_NEEDLE', '-30.5');
      await page.locator('#var-ADF_SIGNAL').click();
      await setClock(page, null, '10× real time');
      /* Run past midnight, then hold: the count carries the day. */
      await page.waitForFunction(() => /^0:00:0[3-9]$/.test(live.state.clock.time), null, wait);
      await setClock(page, null, 'stands still');
      const time = await page.evaluate(() => live.state.clock.time);
      await shows(page, 'velmora.timer', '0:00:' + String(10 + Number(time.slice(-2))).padStart(2, '0'));
      await page.locator('#var-ADF_SIGNAL').click();
      await page.locator('h1').click();
      await page.keyboard.press(' ');
      await page.keyboard.press('.');
      await page.keyboard.press('.');
      await page.keyboard.press(' ');
      await setClock(page, '0:30:00', 'stands still');
      await page.mouse.click(...Object.values(await onPicture(page, reset)));
      await shows(page, 'velmora.timer', '0:00:00');
      /* Marked, stopped and started again, stepped and run to a time: still a replay that passes. */
      await page.locator('#mark-note').fill('after RST');
      await page.locator('#record-mark').click();
      await page.waitForFunction(() => live.state.recording.marks === 1, null, wait);
      await page.locator('#record-stop').click();
      await page.waitForFunction(() => !live.state.recording.checks, null, wait);
      await page.mouse.click(...Object.values(await onPicture(page, startStop)));
      await page.locator('#record-start').click();
      await page.waitForFunction(() => live.state.recording.checks, null, wait);
      await setClock(page, null, '60× real time');
      await page.locator('#pause').click();
      await page.waitForFunction(() => live.state.paused, null, wait);
      const before = await page.evaluate(() => live.state.ticks);
      await page.locator('#step-count').fill('25');
      await page.locator('#step-run').click();
      await page.waitForFunction((ticks) => live.state.ticks === ticks + 25, before, wait);
      await page.locator('#run-until').fill('1:00:00');
      await page.locator('#run-until').press('Enter');
      await page.waitForFunction(() => /^1:00:0[0-3]$/.test(live.state.clock.time), null, wait);
      await page.waitForTimeout(300);

      const folder = mkdtempSync(join(tmpdir(), 'velmora-recording-'));
      try {
        const downloading = page.waitForEvent('download', wait);
        await page.locator('#record').click();
        const download = await downloading;
        assert.match(download.suggestedFilename(), /^panel-\d{4}-\d\d-\d\d-\d{6}\.panel$/,
          'the file is named after the panel and the time');
        const file = join(folder, download.suggestedFilename());
        await download.saveAs(file);
        const text = readFileSync(file, 'utf8');
        assert.match(text, /^load velmora\.timer at 0 0$/m, 'the set-up comes first');
        assert.match(text, /^set VOR1_COURSE inf$/m);
        assert.match(text, /^set CLOCK_HOUR 0$/m, 'the clock rolled over midnight');
        assert.match(text, /^click velmora\.timer \d+ \d+$/m);
        assert.match(text, /^# Mark 1: after RST$/m);
        const replay = runGaugehost([file], sourceDir);
        assert.equal(replay.status, 0, `the replay fails:\n${replay.stdout}${replay.stderr}`);
        const counted = replay.stdout.match(/^(\d+) passed, 0 failed$/m);
        assert.ok(counted && Number(counted[1]) >= 20, `the replay checks every text:\n${replay.stdout}`);
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  },
];

for (const flow of flows) {
  test(flow.name, async () => {
    const opened = await openPanel(flow.viewport, flow.args);
    try {
      await flow.run(opened);
    } finally {
      await opened.close();
    }
  });
}
