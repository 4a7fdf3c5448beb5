// A small WebDriver client for WebKitWebDriver: plain HTTP calls, nothing else.
// Also: the program started with throwaway data folders, the test NAS, and
// helpers for finding elements, typing, waiting and screenshots.
import { spawn } from 'node:child_process';
import { afterEach } from 'node:test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const BINARY = process.env.QH_BINARY ?? path.join(process.env.QH_BUILD_DIR ?? path.join(ROOT, 'build'), 'quillhaven');
const require = createRequire(import.meta.url);
/** The test NAS (tests/nas): `await startNas({ seed: 'minimal' })`. */
export const { startNas } = require('../nas/server.js');

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {}
    if (Date.now() > until) throw new Error(`WebKitWebDriver did not listen on ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// `env`: extra environment for the driver and so for the program it starts.
export async function startDriver({ env = {} } = {}) {
  const port = await freePort();
  // Its own process group, so that stopping it also ends the program it started.
  // Its messages come through a pipe of this process rather than the test
  // runner's own stderr: a driver left over by a test file that timed out must
  // not keep that stream open, or the runner waits for it forever.
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
    env: { ...process.env, ...env },
  });
  proc.stderr.pipe(process.stderr, { end: false });
  const pageErrors = watchConsole([proc.stdout, proc.stderr]);
  await waitForPort(port, 10000);
  const base = `http://127.0.0.1:${port}`;
  return {
    pageErrors,
    async newSession(binary, args = []) {
      const res = await call(base, 'POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      });
      return new Session(base, res.sessionId);
    },
    pid: proc.pid,
    stop() {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch {}
    },
  };
}

// Under a WebDriver the program writes its pages' console out, one message a
// line (the driver passes it on as its own error output): "CONSOLE JS ERROR",
// after the script's place when known, is an uncaught error or an unhandled
// rejection in the interface.
const UNCAUGHT = /(^|: )CONSOLE JS ERROR /;
const watchedErrors = new Set();

/**
 * Collects the uncaught errors the program's pages report on `streams`. Each
 * test fails on the errors that came up while it ran, unless it named them
 * with expectPageError.
 */
function watchConsole(streams) {
  const errors = { all: [], unchecked: [], expected: [] };
  for (const stream of streams) {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const lines = (rest + chunk).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        if (!UNCAUGHT.test(line)) continue;
        errors.all.push(line);
        errors.unchecked.push(line);
      }
    });
  }
  watchedErrors.add(errors);
  return errors;
}

/**
 * Names an uncaught error in the interface that the running test provokes on
 * purpose (`program` from startProgram, or a driver from startDriver).
 * @param {{ pageErrors: { expected: RegExp[] } }} program
 * @param {RegExp} pattern
 */
export function expectPageError(program, pattern) {
  program.pageErrors.expected.push(pattern);
}

// The program's console reaches this process a moment after the page wrote it.
afterEach(async () => {
  await sleep(200);
  const unexpected = [];
  for (const errors of watchedErrors) {
    unexpected.push(...errors.unchecked.filter((e) => !errors.expected.some((p) => p.test(e))));
    errors.unchecked = [];
    errors.expected = [];
  }
  if (unexpected.length) throw new Error(`uncaught errors in the interface:\n${unexpected.join('\n')}`);
});

/** Fresh data folders for one run of the program (remove with `rmSync(home.dir, ...)`). */
export function throwawayHome() {
  const dir = mkdtempSync(path.join(tmpdir(), 'qh-e2e-'));
  return {
    dir,
    env: {
      HOME: dir,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/**
 * Starts the program under WebKitWebDriver with the data folders of `home`
 * (a new throwaway one unless given), so a second start can reuse the first's data.
 * Resolves to { session, home, stop }; stop() ends the program and the driver.
 */
export async function startProgram({ home = throwawayHome(), binary = BINARY, env = {} } = {}) {
  const driver = await startDriver({ env: { ...home.env, ...env } });
  let session;
  try {
    session = await driver.newSession(binary);
  } catch (e) {
    driver.stop();
    throw e;
  }
  return {
    session,
    home,
    driver,
    pageErrors: driver.pageErrors,
    async stop() {
      await session.close().catch(() => {});
      driver.stop();
    },
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `fn` until it gives a truthy value and resolves to that value; fails when
 * `ms` pass first (naming `what`, or the function's text) or when `fn` throws.
 */
export async function until(fn, ms = 10000, what = String(fn)) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`Timed out after ${ms} ms waiting for: ${what}`);
    await sleep(100);
  }
}

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(60000),
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

class Session {
  constructor(base, id) { this.base = base; this.id = id; }
  cmd(method, path, body) { return call(this.base, method, `/session/${this.id}${path}`, body); }
  title() { return this.cmd('GET', '/title'); }
  url() { return this.cmd('GET', '/url'); }
  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }
  async text(css) {
    return this.cmd('GET', `/element/${await this.find(css)}/text`);
  }
  async click(css) {
    return this.cmd('POST', `/element/${await this.find(css)}/click`, {});
  }
  // Replaces the text of a field, typing it as a person would.
  async type(css, text) {
    const id = await this.find(css);
    await this.cmd('POST', `/element/${id}/clear`, {});
    if (text) await this.cmd('POST', `/element/${id}/value`, { text });
  }
  // Waits until `body` (the body of an async function run in the page) gives a
  // truthy value. A script that throws, or a call the driver refuses, counts as
  // not yet (the page may be between documents); if that is still so when the
  // time is up, the failure names it.
  async waitFor(body, ms = 15000) {
    let last = null;
    const attempt = async () => {
      try {
        const value = await this.run(body);
        last = null;
        return value;
      } catch (e) {
        last = e instanceof Error ? e.message : String(e);
        return null;
      }
    };
    try {
      return await until(attempt, ms, body);
    } catch (e) {
      throw new Error(last ? `${e.message}\n(the script last failed with: ${last})` : e.message);
    }
  }
  async screenshotTo(file) {
    writeFileSync(file, Buffer.from(await this.screenshot(), 'base64'));
  }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  // Runs `body` as an async function in the page; its return value comes back.
  // A script that throws rejects, naming what it threw: a test that provokes a
  // throw on purpose uses runSettled.
  async run(body, args = []) {
    const result = await this.runSettled(body, args);
    if ('thrown' in result) throw new Error(`script threw: ${result.thrown}\n--- script:\n${body}`);
    return result.value;
  }
  // Like run, but resolves to { value } or, when the script throws, { thrown }.
  runSettled(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then((value) => done({ value }), (e) => done({ thrown: String(e) }));`;
    return this.cmd('POST', '/execute/async', { script, args });
  }
  // Drawn without compositing (no graphics card), WebKitWebDriver answers a
  // screenshot after the view's next presentation, which comes only when
  // something is painted: a page at rest would never answer. For a moment a
  // one-pixel mark in the corner, all but transparent, changes on every frame.
  async screenshot() {
    await this.run(`const mark = document.createElement('div');
      mark.setAttribute('aria-hidden', 'true');
      mark.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.append(mark);
      let n = 0;
      const tick = () => {
        mark.style.background = n % 2 ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0.008)';
        if (++n < 60) requestAnimationFrame(tick); else mark.remove();
      };
      requestAnimationFrame(tick);
      return true;`);
    return this.cmd('GET', '/screenshot');
  }
  close() { return this.cmd('DELETE', ''); }
}
