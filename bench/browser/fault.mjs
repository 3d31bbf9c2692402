/*
 * A gauge's fault under gaugehost serve, as the page sees it, measured in Debian's Chromium and
 * printed; nothing here passes or fails. Run by `cmake --build build/native --target bench_fault`,
 * or by hand: GAUGEHOST=build/native/dist/gaugehost TEST_MODULES=build/native/test-modules
 * node bench/browser/fault.mjs [--rounds N] (GAUGEHOST_WINE=wine for gaugehost.exe).
 *
 *   report   a click on a gauge whose mouse handler faults, from its dispatch until the page shows
 *            the report
 *   running  from the same click until the page shows the timer beside it counting on in a new
 *            picture (the timer runs at 60 times real time, so its text moves at every tick of the
 *            new worker, which replayed the session)
 *   again    "Try again", from its click until the page shows the gauge running
 */
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { launch, requireChromium, startServer } from '../../tests/browser/harness.mjs';

const executablePath = requireChromium();
const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 30;
const wait = { timeout: 20000 };

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

function line(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`${name.padEnd(8)} median ${percentile(sorted, 50).toFixed(1)} ms, 90th percentile ` +
              `${percentile(sorted, 90).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms (${times.length})`);
}

const work = mkdtempSync(join(tmpdir(), 'velmora-fault-bench-'));
mkdirSync(join(work, 'modules'));
for (const [folder, prefix] of [[dirname(process.env.GAUGEHOST), 'velmora.timer.'],
                                [process.env.TEST_MODULES, 'velmora.faulty_click.']])
  for (const name of readdirSync(folder))
    if (name.startsWith(prefix))
      copyFileSync(join(folder, name), join(work, 'modules', name));
writeFileSync(join(work, 'fault.panel'), 'load velmora.timer at 0 0\nload velmora.faulty_click at 200 0\n');

const browser = await launch(executablePath);
const server = await startServer(['fault.panel', '--modules', 'modules'], work);
const page = await browser.context.newPage();
await page.goto(server.url);
await page.waitForSelector('#panel[data-version]', wait);

/* The timer counts at 60 times real time from ST/SP, its right-hand button. */
await page.getByLabel('60× real time', { exact: true }).check();
{
  const timer = await page.evaluate(() => live.state.gauges.find((g) => g.name === 'velmora.timer').box);
  const hand = await page.evaluate((box) => live.state.cursors.filter((c) =>
    c.cursor === 'hand' && c.x < box.x + box.width).sort((a, b) => b.x - a.x)[0], timer);
  const map = await page.evaluate(() => live.state.map);
  const img = await page.locator('#panel').boundingBox();
  const scale = img.width / map.width;
  await page.mouse.click(img.x + (hand.x + hand.width / 2 - map.origin_x) * map.pixels_per_unit * scale,
                         img.y + (hand.y + hand.height / 2 - map.origin_y) * map.pixels_per_unit * scale);
}

const report = [], running = [], again = [];
for (let round = 0; round < rounds; ++round) {
  const box = await page.evaluate(() => live.state.gauges.find((g) => g.name === 'velmora.faulty_click').box);
  const map = await page.evaluate(() => live.state.map);
  const img = await page.locator('#panel').boundingBox();
  const scale = img.width / map.width;
  const x = img.x + (box.x + box.width / 2 - map.origin_x) * map.pixels_per_unit * scale;
  const y = img.y + (box.y + box.height / 2 - map.origin_y) * map.pixels_per_unit * scale;
  /* The page notes the moments itself, so the figures hold no round trip of the test's own. */
  await page.evaluate(() => {
    window.faultTimes = {};
    const timer = () => document.querySelector('tr[data-gauge="velmora.timer"] td').textContent;
    let shown = null;
    const look = () => {
      const now = performance.now();
      if (!window.faultTimes.report && !document.getElementById('fault').hidden) {
        window.faultTimes.report = now;
        shown = timer();
      }
      const img = document.getElementById('panel');
      if (window.faultTimes.report && !window.faultTimes.running && timer() !== shown && img.complete &&
          img.dataset.version === document.body.dataset.picture)
        window.faultTimes.running = now;
      if (!window.faultTimes.running)
        requestAnimationFrame(look);
    };
    window.faultTimes.click = performance.now();
    requestAnimationFrame(look);
  });
  await page.mouse.click(x, y);
  await page.waitForFunction(() => window.faultTimes.running, null, wait);
  const times = await page.evaluate(() => window.faultTimes);
  report.push(times.report - times.click);
  running.push(times.running - times.click);

  const began = await page.evaluate(() => performance.now());
  await page.locator('#fault-retry').click();
  await page.waitForFunction(() => document.getElementById('fault').hidden &&
    document.querySelector('tr[data-gauge="velmora.faulty_click"] td').textContent === 'ok', null, wait);
  again.push((await page.evaluate(() => performance.now())) - began);
}

console.log(`a gauge's fault under serve, ${rounds} rounds (${process.env.GAUGEHOST_WINE ? 'Windows build under Wine' : 'native'}):`);
line('report', report);
line('running', running);
line('again', again);
await page.close();
await server.stop();
await browser.close();
rmSync(work, { recursive: true, force: true });
