// In the narrow form every control a finger can reach is at least 44 px in both
// directions: bars, list headings, rows, to-dos, tick boxes, dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS } from './signed-in.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const todo = (id, fields = {}) => ({ object_id: id, title: id, done: false, star: false, due_date: -1, priority: -1, reminder_offset: -1, note_id: '', comment: '', parent_id: '', ...fields });
const SEED = {
  notebooks: NOTEBOOKS,
  notes: [note('n1', { title: 'Trip plan', tag: ['travel'] }), note('n2', { title: 'Packing' })],
  todos: [todo('trip', { note_id: 'n1', due_date: 1900000000 }), todo('old', { done: true })],
  subs: [todo('flights', { parent_id: 'trip', done: true }), todo('hotel', { parent_id: 'trip' })],
};

/**
 * The controls shown now (inside `root`) smaller than 44 px either way. A tick box
 * or radio is hit through the label around it, when it has one.
 */
function smallControls(page, root) {
  return page.evaluate((sel) => {
    const scope = document.querySelector(sel);
    const controls = scope.querySelectorAll('button, input, select, textarea, a[href], [role=button], [role=checkbox], [role=switch], [role=tab]');
    const small = [];
    for (const el of controls) {
      if (!el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') continue;
      if (el.closest('[hidden], [aria-hidden=true], .select-native')) continue;
      if (el.tagName === 'SELECT' && el.nextElementSibling?.classList.contains('select-btn')) continue;
      const box = (/^(checkbox|radio)$/.test(el.type) && el.closest('label')) || el;
      const r = box.getBoundingClientRect();
      if (r.width < 43.5 || r.height < 43.5) {
        const name = el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${el.className || ''}[${el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 20)}]${el.type ? ':' + el.type : ''}`;
        small.push(`${name} ${Math.round(r.width)}×${Math.round(r.height)}`);
      }
    }
    return small;
  }, root);
}

const SCREENS = [
  ['the views', async (page) => { await page.click('#back-books'); }, '.col-side'],
  ['the note list and its heading', async () => {}, '.col-list'],
  ['an open note: its bar, toolbar, title and tags', async (page) => {
    await page.click('#notes .note-row[data-id="n1"], #notes .list-row[data-id="n1"] .note-row');
    await page.waitForFunction(() => document.getElementById('title').value === 'Trip plan');
  }, '.col-note'],
  ['the to-dos, one opened', async (page) => {
    await page.click('#back-books');
    await page.click('#notebooks .nav-item[data-key="todo"]');
    await page.click('#notes .todo[data-todo="trip"] .todo-expand');
    await page.waitForSelector('#notes .todo-sub-add');
  }, '.col-list'],
  ['Settings', async (page) => {
    await page.click('#back-books');
    await page.click('#settings');
    await page.waitForSelector('#settings-dialog[open]');
  }, '#settings-dialog'],
];

for (const [name, reach, root] of SCREENS) {
  test(`narrow form, ${name}: every control at least 44 px both ways`, async (t) => {
    const page = await openSignedIn(browser, server.url, { seed: SEED, viewport: { width: 420, height: 800 } });
    t.after(() => page.close());
    await page.evaluate(async () => (await import('./todos.js')).wireTodos());
    await reach(page);
    assert.deepEqual(await smallControls(page, root), []);
  });
}
