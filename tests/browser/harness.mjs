/*
 * What the browser tests and the page benchmark share: Debian's Chromium found on PATH (or named
 * by CHROMIUM), launched headless with a fresh profile and never downloaded; gaugehost serve
 * started on a free loopback port (natively, or as gaugehost.exe under Wine), its address read
 * from the line it prints, and stopped again.
 */
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import { chromium } from 'playwright-core';

/* Exit status that CTest reads as "skipped" (SKIP_RETURN_CODE). */
export const skipped = 77;

export function findChromium() {
  if (process.env.CHROMIUM)
    return existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  for (const folder of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser'])
      if (folder && existsSync(join(folder, name)))
        return join(folder, name);
  return null;
}

/* Chromium, or the process ends as skipped with a message saying why. */
export function requireChromium() {
  const found = findChromium();
  if (!found) {
    console.log('skipped: no chromium on PATH (tools/setup installs Debian\'s; CHROMIUM=PATH names another)');
    process.exit(skipped);
  }
  return found;
}

/* A browser of its own with a fresh profile: its one context, closed and removed by `close`. */
export async function launch(executablePath) {
  const profile = mkdtempSync(join(tmpdir(), 'velmora-chromium-'));
  /* Playwright gives the profile to Chromium as --user-data-dir, and adds --no-sandbox as root anyway. */
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid?.() === 0)
    args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath, args, headless: true, timeout: 30000, acceptDownloads: true,
    viewport: { width: 1200, height: 860 },
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/*
 * The command that runs gaugehost: GAUGEHOST names the program; GAUGEHOST_WINE, when set, the
 * Wine that runs it (the Windows build's gaugehost.exe).
 */
export function gaugehostCommand(args) {
  const program = process.env.GAUGEHOST;
  if (!program)
    throw new Error('GAUGEHOST must name the gaugehost program to test');
  return process.env.GAUGEHOST_WINE ? [process.env.GAUGEHOST_WINE, [program, ...args]] : [program, args];
}

/* Runs gaugehost to the end: its exit status and what it printed. */
export function runGaugehost(args, cwd) {
  const [command, list] = gaugehostCommand(args);
  const run = spawnSync(command, list, { cwd, encoding: 'utf8', timeout: 120000 });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

/* `gaugehost serve ARGS --port PORT` (0 takes a free one), once it has printed its address. */
export async function startServer(args, cwd, port = 0) {
  const [command, list] = gaugehostCommand(['serve', ...args, '--port', String(port)]);
  const child = spawn(command, list, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let printed = '';
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('gaugehost serve printed no address in 60 s: ' + errors)), 60000);
    child.stdout.on('data', (chunk) => {
      printed += chunk;
      const found = printed.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
    child.on('exit', (status) => {
      clearTimeout(timer);
      reject(new Error(`gaugehost serve ended with status ${status}: ${errors}`));
    });
  });
  const ended = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal })));
  return {
    url,
    child,
    output: () => printed,
    /* SIGTERM natively; under Wine, SIGINT, which reaches gaugehost.exe as Ctrl-C. */
    async stop() {
      child.kill(process.env.GAUGEHOST_WINE ? 'SIGINT' : 'SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const result = await ended;
      clearTimeout(timer);
      return result;
    },
  };
}
