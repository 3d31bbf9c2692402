/*
 * The live panel's figures, measured in Debian's Chromium against gaugehost serve on loopback and
 * printed; nothing here passes or fails. Run by `cmake --build build/native --target bench_live`,
 * or by hand: GAUGEHOST=build/native/dist/gaugehost node bench/browser/page.mjs [--seconds S]
 * (from the top folder; tools/setup installs Chromium and the npm packages).
 *
 *   click    a click on RST, from its dispatch in the page until the new picture has loaded, 200
 *            times (--clicks-only: this alone)
 *   ticks    the tick rate the server holds over S seconds (default 60): alone, then with 20
 *            pages open (four browsers of five, each page with its event stream), while the clock
 *            runs and the pictures change every second
 *   idle     the processor time of the server and of Chromium over S / 2 seconds, one page open
 *            and nothing changing
 */
import { readFileSync, readdirSync } from 'node:fs';
import { launch, requireChromium, startServer } from '../../tests/browser/harness.mjs';

const executablePath = requireChromium();
const sourceDir = process.env.SOURCE_DIR || process.cwd();
const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 60;
const clicks = 200;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

/* Processor seconds a process and its threads used so far. */
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

/* The processes of the browser that runs with this profile. */
function browserProcesses(profile) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name))
      continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(profile))
        found.push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}

function cpuOf(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += cpuSeconds(pid);
    } catch {
      /* gone meanwhile */
    }
  }
  return total;
}

async function post(url, path, body) {
  const answer = await fetch(url + path.slice(1), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  if (!answer.ok)
    throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
  return answer.json();
}

async function state(url) {
  return (await fetch(url + 'state')).json();
}

async function openPage(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('#panel[data-version]');
  return page;
}

async function pointOf(page, box) {
  const map = await page.evaluate(() => live.state.map);
  const img = await page.locator('#panel').boundingBox();
  const scale = img.width / map.width;
  return [img.x + (box.x + box.width / 2 - map.origin_x) * map.pixels_per_unit * scale,
    img.y + (box.y + box.height / 2 - map.origin_y) * map.pixels_per_unit * scale];
}

async function clickLatency() {
  const server = await startServer(['examples/panel.panel'], sourceDir);
  const browser = await launch(executablePath);
  try {
    const page = await openPage(browser.context, server.url);
    const hands = (await page.evaluate(() => live.state.cursors)).sort((a, b) => a.x - b.x);
    const reset = await pointOf(page, hands[0]);
    const startStop = { x: hands[1].x + hands[1].width / 2, y: hands[1].y + hands[1].height / 2 };
    const times = [], inputs = [];
    for (let i = 0; i < clicks; ++i) {
      /* Set up from here, one request after another: a count of five seconds on show. */
      await post(server.url, '/clock', { time: '10:00:00', speed: 0 });
      await post(server.url, '/click', startStop);
      await post(server.url, '/clock', { time: '10:00:05' });
      await page.waitForFunction(() => document.querySelector('tr[data-gauge="velmora.timer"] td').textContent === '0:00:05' &&
        document.getElementById('panel').dataset.version === document.body.dataset.picture);
      /* From the click's dispatch (the first listener, capturing on the window, runs) to the load of the
       * next picture; the input's way from the driver to the page (event time stamp to dispatch) is
       * counted apart. */
      await page.evaluate(() => {
        const img = document.getElementById('panel');
        const before = Number(img.dataset.version);
        window.measured = new Promise((resolve) => {
          let clicked = 0, stamped = 0;
          window.addEventListener('click', (event) => {
            clicked = performance.now();
            stamped = event.timeStamp;
          }, { once: true, capture: true });
          img.addEventListener('load', function loaded() {
            if (Number(img.dataset.version) > before) {
              img.removeEventListener('load', loaded);
              resolve([performance.now() - clicked, clicked - stamped]);
            }
          });
        });
      });
      await page.mouse.click(...reset);
      const [time, input] = await page.evaluate(() => window.measured);
      times.push(time);
      inputs.push(input);
    }
    times.sort((a, b) => a - b);
    inputs.sort((a, b) => a - b);
    console.log(`click to new picture: median ${percentile(times, 50).toFixed(1)} ms, 99th percentile ` +
      `${percentile(times, 99).toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms over ${clicks} clicks ` +
      `(the input before its dispatch: median ${percentile(inputs, 50).toFixed(1)} ms more)`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

async function tickRate(pages) {
  const server = await startServer(['examples/panel.panel'], sourceDir);
  const browsers = [];
  try {
    /* The clock runs and the count with it: every page loads a new picture each second. */
    await post(server.url, '/clock', { speed: 1 });
    await post(server.url, '/click', { x: 160, y: 24 });
    for (let b = 0; b < pages / 5; ++b) {
      const browser = await launch(executablePath);
      browsers.push(browser);
      for (let p = 0; p < 5; ++p)
        await openPage(browser.context, server.url);
    }
    const first = await state(server.url);
    const start = performance.now();
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const last = await state(server.url);
    const elapsed = (performance.now() - start) / 1000;
    const rate = (last.ticks - first.ticks) / elapsed;
    const off = (rate / first.tick_rate - 1) * 100;
    console.log(`ticks with ${pages} pages open: ${rate.toFixed(3)} a second over ${elapsed.toFixed(1)} s ` +
      `(set ${first.tick_rate}, ${off >= 0 ? '+' : ''}${off.toFixed(3)} %)`);
  } finally {
    for (const browser of browsers)
      await browser.close();
    await server.stop();
  }
}

async function idleCost() {
  const server = await startServer(['examples/panel.panel'], sourceDir);
  const browser = await launch(executablePath);
  try {
    await post(server.url, '/clock', { speed: 0 });
    await openPage(browser.context, server.url);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const pids = browserProcesses(browser.profile);
    const window = seconds / 2;
    const serverBefore = cpuSeconds(server.child.pid), browserBefore = cpuOf(pids);
    const start = performance.now();
    await new Promise((resolve) => setTimeout(resolve, window * 1000));
    const elapsed = (performance.now() - start) / 1000;
    const serverUsed = (cpuSeconds(server.child.pid) - serverBefore) / elapsed * 100;
    const browserUsed = (cpuOf(pids) - browserBefore) / elapsed * 100;
    console.log(`idle page over ${elapsed.toFixed(1)} s: server ${serverUsed.toFixed(2)} % of a core ` +
      `(ticking at 18.2 a second), Chromium ${browserUsed.toFixed(2)} % (${pids.length} processes)`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

await clickLatency();
if (!process.argv.includes('--clicks-only')) {
  await tickRate(0);
  await tickRate(20);
  await idleCost();
}
