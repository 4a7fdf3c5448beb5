// Interface tests in Debian's Chromium: ui/ is served from a local server with
// the command bridge replaced by a stand-in that each test programs.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../ui');
const standIn = path.join(here, 'bridge-standin.js');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// A module of ui/ replaced by one with the same exports, each of which records
// its calls in window.__stubCalls and answers through window.__stubs[file][name]
// when the test put a function there (otherwise it resolves to undefined).
async function stubModule(rel) {
  const source = await readFile(path.join(uiDir, rel), 'utf8');
  const names = new Set();
  for (const m of source.matchAll(/^export\s+(?:async\s+)?(?:function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)/gm)) names.add(m[1]);
  const lines = [...names].map((name) => `export async function ${name}(...args) {
  (window.__stubCalls ??= []).push([${JSON.stringify(rel)}, ${JSON.stringify(name)}, args]);
  const fn = window.__stubs?.[${JSON.stringify(rel)}]?.[${JSON.stringify(name)}];
  return fn ? fn(...args) : undefined;
}`);
  return lines.join('\n');
}

// Serves ui/ on 127.0.0.1, with bridge.js swapped for the stand-in, and the
// modules named in `stubs` (such as 'offline.js') swapped for recording stand-ins.
export async function serveUi({ stubs = [] } = {}) {
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const rel = urlPath === '/' ? 'index.html' : urlPath.slice(1);
    const file = rel === 'bridge.js' ? standIn : path.join(uiDir, rel);
    if (!file.startsWith(uiDir) && file !== standIn) {
      res.writeHead(404).end();
      return;
    }
    try {
      if (stubs.includes(rel)) {
        res.writeHead(200, { 'content-type': TYPES['.js'] });
        res.end(await stubModule(rel));
        return;
      }
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end('Not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Opens the interface with `handlers` answering bridge calls: an object from
// command name to a function (args) => value, run in the page. A missing name rejects
// like the native side does for unknown commands; a handler that throws a string rejects with it.
// `init` (a function) runs in the page before the interface loads; `viewport`,
// `colorScheme` and `clock` (install Playwright's fake clock) set up the page.
// Page errors and console errors are collected in page.errors; an uncaught
// error fails the test (see watchPage).
export async function openUi(browser, baseUrl, { handlers = {}, version = '1.1.4', init, viewport, colorScheme, clock = false, storage } = {}) {
  const page = watchPage(await browser.newPage({ ...(viewport ? { viewport } : {}), ...(colorScheme ? { colorScheme } : {}) }));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  if (clock) await page.clock.install();
  const source = Object.entries(handlers).map(([name, fn]) => `${JSON.stringify(name)}: ${fn.toString()}`).join(',\n');
  await page.addInitScript(`window.__qhStandIn = { version: ${JSON.stringify(version)}, calls: [], handlers: {${source}} };`);
  // Init scripts run in every frame too: the sandboxed note frames have no storage.
  if (storage) await page.addInitScript(`if (window === window.top && !sessionStorage.__qhSeeded) { sessionStorage.__qhSeeded = 1; for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v); }`);
  if (init) await page.addInitScript(init);
  await page.goto(baseUrl);
  return page;
}

// The commands the stand-in received, optionally only those named `cmd`.
export function callsOf(page, cmd) {
  return page.evaluate((c) => window.__qhStandIn.calls.filter((x) => !c || x.cmd === c), cmd ?? null);
}

// Pauses the page's installed clock a little ahead of now: from then on its time
// moves only when the test moves it. On a busy machine the moment picked may be
// gone by the time the pause is asked for: then a later one is picked.
export async function pauseClock(page) {
  for (let ahead = 1000; ; ahead *= 2) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
      return;
    } catch (e) {
      if (!/to the past/.test(String(e)) || ahead > 60000) throw e;
    }
  }
}

// Waits until `fn`, run in the page, answers a truthy value. Unlike
// page.waitForFunction this awaits a promise the function returns, so checks that
// import a module (and are therefore async) really wait.
export async function waitInPage(page, fn, arg = null, { timeout = 15000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error(`Timed out waiting in the page for: ${fn}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Every page a test opens through these helpers: after each test, an uncaught
// error in any of them fails it, unless the test named it with expectPageError.
const watched = new Set();

/**
 * Makes `page` fail the test it runs in on an uncaught error, collects the
 * errors in page.errors, and refuses page.waitForFunction checks that return a
 * promise (it would take the promise as a truthy answer and return at once: use
 * waitInPage for those).
 * @template {import('playwright-core').Page} P
 * @param {P} page
 * @returns {P}
 */
export function watchPage(page) {
  page.errors ??= [];
  page.uncaught = [];
  page.expectedErrors = [];
  page.on('pageerror', (e) => {
    page.errors.push(String(e));
    page.uncaught.push(String(e));
  });
  const waitForFunction = page.waitForFunction.bind(page);
  page.waitForFunction = (fn, arg, options) => {
    if (typeof fn !== 'function') return waitForFunction(fn, arg, options);
    // A function (not a text, which Playwright would evaluate as the check itself).
    const guarded = new Function('arg', `const value = (${fn.toString()})(arg);
      if (value && typeof value.then === 'function') throw new Error('waitForFunction was given a check that returns a promise; use waitInPage');
      return value;`);
    return waitForFunction(guarded, arg, options);
  };
  watched.add(page);
  return page;
}

/**
 * Tells the watch that `pattern` names an uncaught error this test provokes on purpose.
 * @param {import('playwright-core').Page} page
 * @param {RegExp} pattern
 */
export function expectPageError(page, pattern) {
  page.expectedErrors.push(pattern);
}

afterEach(() => {
  const unexpected = [];
  for (const page of watched) {
    unexpected.push(...page.uncaught.filter((e) => !page.expectedErrors.some((p) => p.test(e))));
    page.uncaught = [];
    if (page.isClosed()) watched.delete(page);
  }
  if (unexpected.length) throw new Error(`uncaught error in the page:\n${unexpected.join('\n')}`);
});
