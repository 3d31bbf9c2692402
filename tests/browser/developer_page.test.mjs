/*
 * The live page as a developer at it uses it, in Debian's Chromium: a server started anew on the
 * same port picked up by the open page, the gauges' buttons pressed from the keyboard, the zoom
 * drawn by the server, a narrow window, and a refused value said beside its field for a screen
 * reader. Each flow gets a server of its own on examples/panel.panel. GAUGEHOST names the program
 * (GAUGEHOST_WINE the Wine that runs gaugehost.exe), SOURCE_DIR the source tree.
 */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, requireChromium, startServer } from './harness.mjs';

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

async function openPage(server, viewport) {
  const page = await browser.context.newPage();
  if (viewport)
    await page.setViewportSize(viewport);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(server.url);
  await page.waitForSelector('#panel[data-version]', wait);
  return { page, problems };
}

async function withPanel(viewport, run) {
  const server = await startServer([scenario], sourceDir);
  const { page, problems } = await openPage(server, viewport);
  try {
    await run(page, server);
  } finally {
    await page.close();
    const ended = await server.stop();
    assert.deepEqual(problems, [], 'the page threw');
    assert.equal(ended.status, 0, 'gaugehost serve stops cleanly');
  }
}

async function shows(page, gauge, text) {
  await page.waitForFunction(([name, expected]) => {
    const cell = document.querySelector(`tr[data-gauge="${name}"] td`);
    return cell && cell.textContent === expected;
  }, [gauge, text], wait);
}

async function setClock(page, time) {
  await page.getByLabel('stands still', { exact: true }).check();
  await page.locator('#clock-time').fill(time);
  await page.locator('#clock-set').click();
  await page.waitForFunction((t) => live.state.clock.time === t, time, wait);
}

/* The picture loaded as the newest state names it, at the scale the page asked for. */
async function pictureAt(page, scale) {
  await page.waitForFunction((s) => {
    const img = document.getElementById('panel');
    return img.complete && img.naturalWidth > 0 && img.dataset.scale === String(s) &&
      img.dataset.version === document.body.dataset.picture;
  }, scale, wait);
}

/* What a screen reader is told of a field: its name, description and whether it is invalid. */
async function accessible(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    const node = nodes[0];
    const invalid = (node.properties || []).find((p) => p.name === 'invalid');
    return {
      name: node.name?.value || '',
      description: node.description?.value || '',
      invalid: invalid ? invalid.value.value : 'false',
    };
  } finally {
    await cdp.detach();
  }
}

test('a server started anew on the same port is picked up within 2 s, the controls off while it is away', async () => {
  let server = await startServer([scenario], sourceDir);
  const port = Number(new URL(server.url).port);
  const { page, problems } = await openPage(server);
  try {
    /* Many changes on the first server, so its count is far past the new one's. */
    for (const value of ['100', '101', '102', '103', '104', '105'])
      await page.evaluate((v) => fetch('/set', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: 'HEADING', value: v }) }), value);
    await shows(page, 'velmora.hdgro', '105');
    const first = await page.evaluate(() => live.state.server);

    await server.stop();
    await page.locator('#offline').waitFor({ state: 'visible', ...wait });
    assert.match(await page.locator('#offline').textContent(), /does not answer/);
    assert.ok(await page.locator('#pause').isDisabled(), 'Pause is off while the server is away');
    assert.ok(await page.locator('#var-HEADING').isDisabled(), 'a slider is off while the server is away');
    assert.ok(await page.getByRole('button', { name: 'velmora.timer button 2' }).isDisabled());

    server = await startServer([scenario], sourceDir, port);
    const back = Date.now();
    await page.waitForFunction((old) => live.state.server !== old && !live.offline, first, wait);
    await shows(page, 'velmora.hdgro', '340');
    const took = Date.now() - back;
    assert.ok(took < 2000, `the page took the new server's state ${took} ms after it listened`);
    assert.ok(await page.locator('#offline').isHidden(), 'the message goes when the server is back');
    assert.ok(!(await page.locator('#pause').isDisabled()), 'the controls are back');
    /* Fresh, not frozen: a change on the new server shows. */
    await page.locator('#var-HEADING-value').fill('20');
    await page.locator('#var-HEADING-value').press('Enter');
    await shows(page, 'velmora.hdgro', '020');
    await pictureAt(page, await page.evaluate(() => live.scale));
    assert.match(await page.locator('#log').textContent(), /started anew/);
  } finally {
    await page.close();
    await server.stop();
    assert.deepEqual(problems, [], 'the page threw');
  }
});

test('the timer runs from the keyboard alone: Tab to ST/SP and Enter, Space on RST', async () => {
  await withPanel(null, async (page) => {
    await setClock(page, '10:15:00');
    const names = await page.locator('#keys button').evaluateAll((keys) => keys.map((k) => k.getAttribute('aria-label')));
    assert.deepEqual(names, ['velmora.timer button 1', 'velmora.timer button 2']);
    /* Tab order: the zoom and the boxes switch, then the picture's buttons. */
    await page.locator('#boxes').focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'velmora.timer button 2');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => live.state.recording.lines > 0 &&
      document.querySelector('#log li')?.textContent.includes('Pressed velmora.timer button 2'), null, wait);
    await setClock(page, '10:15:09');
    await shows(page, 'velmora.timer', '0:00:09');
    await page.getByRole('button', { name: 'velmora.timer button 1' }).focus();
    await page.keyboard.press(' ');
    await shows(page, 'velmora.timer', '0:00:00');
    assert.equal(await page.evaluate(() => live.state.paused), false, 'Space on a button presses it, not pause');
    const clicks = (await (await page.request.get(new URL('/recording.panel', page.url()).href)).text())
      .split('\n').filter((line) => line.startsWith('click velmora.timer'));
    assert.deepEqual(clicks, ['click velmora.timer 160 24', 'click velmora.timer 20 24'],
      'each button clicked at its rectangle\'s centre');
  });
});

test('a zoom is drawn by the server at that scale: the picture\'s own pixels, and its buttons still hit', async () => {
  await withPanel({ width: 1200, height: 860 }, async (page) => {
    const design = await page.evaluate(() => live.state.map.width / live.state.map.pixels_per_unit);
    await pictureAt(page, 2);
    for (const scale of [3, 1, 5]) {
      await page.locator('#zoom').selectOption(String(scale));
      await pictureAt(page, scale);
      const drawn = await page.locator('#panel').evaluate((img) =>
        ({ natural: img.naturalWidth, shown: img.getBoundingClientRect().width }));
      assert.equal(drawn.natural, design * scale, `the picture at ${scale}x is ${scale} x the design width`);
      assert.equal(drawn.shown, drawn.natural, `at ${scale}x the browser shows the pixels unscaled`);
    }
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true,
      'a picture wider than the window scrolls in its own box');
    /* At 5x ST/SP pressed with the mouse where the picture shows it. */
    await setClock(page, '9:00:00');
    const key = page.getByRole('button', { name: 'velmora.timer button 2' });
    await key.scrollIntoViewIfNeeded();
    await key.click();
    await setClock(page, '9:00:04');
    await shows(page, 'velmora.timer', '0:00:04');
    /* The overlay: two click boxes and the four gauges' text boxes, numbered. */
    await page.locator('#boxes').check();
    assert.deepEqual(await page.locator('#overlay .box span').allTextContents(), ['B1', 'B2', 'T1', 'T1', 'T1', 'T1']);
    assert.deepEqual(await page.locator('#labels span').allTextContents(), ['timer', 'hdgro', 'vor1obsro', 'adfro']);
    /* The pointer's place at 2x, over the timer's face. */
    await page.locator('#zoom').selectOption('2');
    await pictureAt(page, 2);
    const img = await page.locator('#panel').boundingBox();
    await page.mouse.move(img.x + (8 + 100) * 2 + 1, img.y + (8 + 10) * 2 + 1);
    /* The mouse lands on whole pixels: within half a pixel of the point aimed at. */
    assert.match(await page.locator('#pointer').textContent(), /^Panel 100\.[1-9], 10\.[1-9] · velmora\.timer face 100, 10$/);
  });
});

test('375 px wide: no sideways scroll, buttons of 24 px and more, and pausing moves nothing in the header', async () => {
  await withPanel({ width: 375, height: 800 }, async (page) => {
    await page.locator('#boxes').check();
    const wide = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(wide[0] <= wide[1], `the page is ${wide[0]} px wide in a ${wide[1]} px window`);
    for (const key of await page.locator('#keys button').all()) {
      const box = await key.boundingBox();
      assert.ok(box.width >= 24 && box.height >= 24, `a button on the picture is ${box.width} x ${box.height} px`);
    }
    const places = () => page.evaluate(() => ['header', '#pause', '#step', '#status'].map((selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return [selector, box.x, box.y, box.width, box.height].join(' ');
    }));
    const running = await places();
    await page.locator('#pause').click();
    await page.waitForFunction(() => live.state.paused, null, wait);
    assert.deepEqual(await places(), running, 'the header stays where it was');
    assert.equal(await page.locator('#pause').textContent(), 'Pause', 'one label, pressed or not');
    assert.equal(await page.locator('#pause').getAttribute('aria-pressed'), 'true');
    await page.locator('#pause').click();
    await page.waitForFunction(() => !live.state.paused, null, wait);
    assert.equal(await page.locator('#pause').getAttribute('aria-pressed'), 'false');
  });
});

test('a refused value is said beside its field, to a screen reader too, and stays in the field', async () => {
  await withPanel(null, async (page) => {
    const cases = [
      { line: 'heading', field: '#var-HEADING-value', value: 'east', said: /^The value "east" is not a number: type one such as 45\.7/ },
      { line: 'heading nan', field: '#var-HEADING-value', value: 'nan', said: /is not a number/ },
      { line: 'clock', field: '#clock-time', value: '25:00', said: /^A time of day is written H:MM:SS, from 0:00:00 to 23:59:59/ },
      { line: 'steps', field: '#step-count', value: '0', said: /^The count of ticks is a whole number from 1 to 1000000/ },
      { line: 'run to', field: '#run-until', value: 'noon', said: /^A time of day is written H:MM:SS/ },
    ];
    for (const row of cases) {
      const field = page.locator(row.field);
      await field.fill(row.value);
      await field.press('Enter');
      await page.waitForFunction((selector) => document.querySelector(selector).getAttribute('aria-invalid') === 'true',
        row.field, wait);
      const told = await accessible(page, row.field);
      assert.match(told.description, row.said, `${row.line}: the description tells why`);
      assert.equal(told.invalid, 'true', `${row.line}: the field is invalid`);
      assert.doesNotMatch(told.description, /strtod|"value"|"time"|"ticks"|"until"/, `${row.line}: in the user's words`);
      /* States keep coming (the clock runs): the refused text stays for the user to mend. */
      await page.waitForTimeout(400);
      assert.equal(await field.inputValue(), row.value, `${row.line}: the refused value stays`);
    }
    /* Mended, the message goes. */
    await page.locator('#var-HEADING-value').fill('45');
    await page.locator('#var-HEADING-value').press('Enter');
    await shows(page, 'velmora.hdgro', '045');
    const told = await accessible(page, '#var-HEADING-value');
    assert.equal(told.invalid, 'false');
    assert.equal(told.description, '');
  });
});
