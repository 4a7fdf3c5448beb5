// Opens the interface signed in to a NAS account whose Note Station is the fake
// of fake-notestation.js, seeded by the test. Every other command the start and
// the note modules send is answered as the native side would with nothing stored.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchPage, pauseClock } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ACCOUNT = { url: 'https://nas.example', user: 'alice', insecure: false };

const defaults = {
  accounts_load: () => [{ url: 'https://nas.example', user: 'alice', insecure: false }],
  accounts_save: () => null,
  lock_check: () => false,
  use_account: () => null,
  login: () => null,
  cache_get: () => null,
  cache_put: () => null,
  cache_size: () => 0,
  disk_space: () => null,
  update_supported: () => false,
  api: (args) => window.__ns.api(args),
};

/**
 * @param {import('playwright-core').Browser} browser
 * @param {string} baseUrl
 * @param {object} options
 * @param {object} [options.seed]      fields merged into window.__ns before the start
 * @param {object} [options.handlers]  more or other stand-in commands
 * @param {{width: number, height: number}} [options.viewport]
 * @param {boolean} [options.clock]  the page's time moves only when the test moves it, once signed in
 */
export async function openSignedIn(browser, baseUrl, { seed = {}, handlers = {}, viewport, clock = false } = {}) {
  const page = watchPage(await browser.newPage(viewport ? { viewport } : {}));
  const all = { ...defaults, ...handlers };
  const source = Object.entries(all).map(([name, fn]) => `${JSON.stringify(name)}: ${fn.toString()}`).join(',\n');
  if (clock) await page.clock.install();
  await page.addInitScript({ path: path.join(here, 'fake-notestation.js') });
  await page.addInitScript(`Object.assign(window.__ns, ${JSON.stringify(seed)});`);
  await page.addInitScript(`window.__qhStandIn = { version: '1.1.4', calls: [], handlers: {${source}} };`);
  await page.goto(baseUrl);
  await page.waitForFunction(() => !document.getElementById('app')?.hidden
    && document.querySelectorAll('#notebooks .nav-item').length > 0, null, { timeout: 10000 });
  if (clock) await pauseClock(page);
  return page;
}

/** A note record for seeds. */
export function note(id, fields = {}) {
  return { object_id: id, title: id, brief: '', content: `<p>${id}</p>`, parent_id: 'nb-default', ver: 'v1', tag: [], ctime: 1700000000, mtime: 1700000000, encrypt: false, recycle: false, ...fields };
}

export const NOTEBOOKS = [{ object_id: 'nb-default', title: '', preset: true }, { object_id: 'nb-travel', title: 'Travel' }];

/** The ids the middle column shows, top to bottom. */
export function shownIds(page) {
  return page.evaluate(async () => (await import('./state.js')).state.shownNotes.map((n) => n.object_id));
}

/** The status line's text. */
export function statusText(page) {
  return page.textContent('#status');
}

/** Calls of the fake Note Station with this key ("Note.set", …). */
export function nsCalls(page, key) {
  return page.evaluate((k) => window.__ns.calls(k), key);
}
