// The interface signed in to a NAS account whose Note Station is the small fake
// of fake-nas.js, with the page's clock faked so the 300 ms draft and 1.5 s save
// rules are exact. Shared by the editor and open-note tests.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { watchPage, pauseClock } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const NOTES = [
  { object_id: 'note-a', title: 'Alpha', content: '<p>first text</p>', mtime: 3 },
  { object_id: 'note-b', title: 'Beta', content: '<p>second text</p>', mtime: 2 },
];

/**
 * Opens the interface signed in, with its list loaded.
 * @param {import('playwright-core').Browser} browser
 * @param {string} url
 * @param {{notes?: object[], cache?: Record<string, string>, offline?: boolean, failing?: string[], viewport?: {width: number, height: number}, wired?: boolean}} [opts]
 *   `failing`: Note methods that fail as if the NAS could not be reached, from the start on.
 *   `wired`: every note module wired as at a real start (the bar's buttons work), not only the editor.
 */
export async function boot(browser, url, { notes = NOTES, cache = {}, offline = false, failing = [], viewport, wired = false } = {}) {
  const page = watchPage(await browser.newPage(viewport ? { viewport } : {}));
  await page.clock.install();
  await page.addInitScript({ path: path.join(here, 'fake-nas.js') });
  await page.addInitScript(`window.__qhStandIn = { version: '1.1.4', calls: [], handlers: {
    api: (a) => window.__fake.api(a),
    cache_get: (a) => window.__fake.cache.get(a.name) ?? null,
    cache_put: (a) => { window.__fake.cache.set(a.name, a.text); return null; },
    cache_size: () => 0, disk_space: () => null,
    encrypt: (a) => 'ENC:' + a.password + ':' + a.html,
    decrypt: (a) => { const p = 'ENC:' + a.password + ':'; if (!a.content.startsWith(p)) throw 'Wrong password'; return a.content.slice(p.length); },
    open_url: (a) => { window.__fake.opened.push(a.url); if (!/^(https?:\\/\\/|mailto:)/i.test(a.url)) throw 'Only web and mail links can be opened'; return null; },
    accounts_load: () => [], accounts_save: () => null, lock_check: () => false, use_account: () => null,
    login: () => null, update_supported: () => false,
  } };`);
  await page.goto(url);
  await page.evaluate(async ({ notes, cache, offline, failing, wired }) => {
    for (const n of notes) window.__fake.put(n);
    if (offline) window.__fake.fail = () => 'Could not reach the NAS: timed out';
    else if (failing.length) window.__fake.fail = (c) => (failing.includes(c.method) ? 'Could not reach the NAS: timed out' : null);
    for (const [k, v] of Object.entries(cache)) window.__fake.cache.set(k, v);
    const { state } = await import('./state.js');
    const editor = await import('./editor.js');
    const copy = await import('./offline.js');
    if (wired) await (await import('./signin.js')).notes();
    else editor.wireEditor();
    state.account = { url: 'nas.test', user: 'alice', insecure: false };
    state.ready = Promise.resolve();
    document.getElementById('login').hidden = true;
    document.getElementById('app').hidden = false;
    await copy.load();
    window.__qh = { state, editor, saving: await import('./saving.js'), offline: copy };
  }, { notes, cache, offline, failing, wired });
  // From here on the page's time moves only when a test moves it.
  await pauseClock(page);
  return page;
}

/** Opens a note by id and waits until its text is in the frame. */
export async function open(page, id) {
  await page.evaluate(async (id) => {
    const entry = window.__qh.state.notes.find((n) => n.object_id === id);
    await window.__qh.editor.openNote(entry);
  }, id);
}

/** Types at the end of the note body. */
export async function typeInBody(page, text) {
  const body = page.frameLocator('#content').locator('body');
  await body.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

export const fake = (page, fn, arg) => page.evaluate(fn, arg);

/** Waits in real time until `fn` is true in the page (the page's own timers are faked). */
export async function until(page, fn, arg, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export const sets = (page) => fake(page, () => window.__fake.calls('set').map((c) => c.params));
export const unsent = (page) => fake(page, () => [...window.__qh.state.unsent]);
export const statusText = (page) => page.textContent('#status');
export const nasNote = (page, id) => fake(page, (id) => structuredClone(window.__fake.notes.get(id)), id);
export const frameText = (page) => fake(page, () => document.getElementById('content').contentDocument?.body?.textContent ?? '');
