// The note list and the offline copy against the real native side: qh-bridge
// signed in to the test NAS, checked on the NAS's request log and in the
// encrypted copy the bridge keeps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { openNative, startNas, nsLog, ALICE } from './native-harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const LONG = { timeout: 60000 };

async function signIn(page, nas) {
  await page.waitForSelector('#login', { state: 'visible', ...LONG });
  if (!(await page.evaluate(() => document.getElementById('add').open))) await page.click('#add-head');
  await page.fill('#login-url', nas.url);
  await page.fill('#login-user', ALICE.user);
  await page.fill('#login-pass', ALICE.pass);
  await page.click('#login-go');
  await page.evaluate(async () => { window.__state = (await import('./state.js')).state; });
  await page.waitForFunction(() => window.__state.online && window.__state.notes.length > 0, null, LONG);
}

/** Note Station calls with their parameters, as the NAS received them. */
function calls(nas, name) {
  return nas.log
    .filter((e) => e.api === `SYNO.NoteStation.${name.split('.')[0]}` && e.apiMethod === name.split('.')[1])
    .map((e) => ({ time: e.time, params: Object.fromEntries((e.form?.length ? e.form : e.query).filter(([k]) => !k.startsWith('_') && !['api', 'version', 'method'].includes(k))) }));
}

test('the list comes in one call of up to 10000 notes when they fit, and refreshes never overlap', async (t) => {
  const nas = await startNas({ seed: 'demo' });
  t.after(() => nas.close());
  const { page } = await openNative(t, browser, server.url, { nas });
  await signIn(page, nas);
  const lists = calls(nas, 'Note.list');
  assert.equal(lists.length, 1);
  assert.deepEqual(lists[0].params, { offset: '0', limit: '10000', field: '{"attachment":true}' });
  assert.deepEqual(nsLog(nas).filter((c) => c.endsWith('.list')).sort().slice(0, 5), ['Note.list', 'Notebook.list', 'Shortcut.list', 'Tag.list', 'Todo.list']);
  const shown = await page.evaluate(async () => (await import('./state.js')).state.shownNotes.length);
  assert.ok(shown > 20, `notes shown: ${shown}`);

  // A slow NAS: the refresh button pressed three times and the window focused
  // give one refresh now and one queued behind it, never two at once.
  nas.control.clearLog();
  nas.control.fault({ match: { api: 'SYNO.NoteStation.Note', method: 'list' }, action: 'delay', ms: 800, times: null });
  // The presses come within one task: on a loaded machine separate clicks can
  // land further apart than the NAS's delay, and then one refresh rightly follows another.
  await page.evaluate(() => {
    const refresh = document.getElementById('refresh');
    for (let i = 0; i < 3; i++) refresh.click();
    window.dispatchEvent(new Event('focus'));
  });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Up to date', null, LONG);
  await page.waitForTimeout(1500);
  const refreshed = calls(nas, 'Note.list');
  assert.equal(refreshed.length, 2, 'one refresh and one queued');
  assert.ok(refreshed[1].time - refreshed[0].time >= 800, 'the queued one started after the first had its answer');
  assert.deepEqual(page.errors, []);
});

test('an account of more than 10000 notes is listed whole, a page of 10000 at a time, and kept whole in the copy', async (t) => {
  const nas = await startNas({ seed: 'minimal' });
  t.after(() => nas.close());
  const base = Math.floor(Date.now() / 1000) - 100000;
  for (let i = 0; i < 10050; i++) {
    nas.store.addNote('alice', { object_id: `bulk-${i}`, parent_id: 'nb-default', title: `Bulk ${i}`, content: `<p>body ${i}</p>`, mtime: base + i });
  }
  const { page, bridge } = await openNative(t, browser, server.url, { nas });
  await signIn(page, nas);
  const listed = await page.evaluate(() => new Set(window.__state.notes.map((n) => n.object_id)).size);
  assert.equal(listed, 10051, 'every note of the account is listed');
  assert.deepEqual(calls(nas, 'Note.list').map((c) => c.params), [
    { offset: '0', limit: '10000', field: '{"attachment":true}' },
    { offset: '10000', limit: '10000', field: '{"attachment":true}' },
  ]);
  // The oldest notes, on the second page, are found by title.
  await page.fill('#search', 'Bulk 7');
  await page.waitForFunction(() => window.__state.shownNotes.some((n) => n.object_id === 'bulk-7'), null, LONG);

  let stored = null;
  for (let i = 0; i < 40 && !stored; i++) {
    await page.waitForTimeout(250);
    stored = await bridge.ok('cache_get', { name: 'index' });
  }
  assert.equal(new Set(JSON.parse(stored).notes.map((n) => n.object_id)).size, 10051, 'the offline copy keeps every note');
  assert.deepEqual(page.errors, []);
});

test('the list lands in the encrypted copy, and the next start shows it before the NAS answers', async (t) => {
  const nas = await startNas({ seed: 'demo' });
  t.after(() => nas.close());
  const { page, bridge } = await openNative(t, browser, server.url, { nas });
  await signIn(page, nas);
  const live = await page.evaluate(async () => (await import('./state.js')).state.notes.map((n) => n.object_id).sort());
  // The copy is written 800 ms after the last change.
  let stored = null;
  for (let i = 0; i < 40 && !stored; i++) {
    await page.waitForTimeout(250);
    stored = await bridge.ok('cache_get', { name: 'index' });
  }
  assert.ok(stored, 'the index entry was written');
  assert.deepEqual(JSON.parse(stored).notes.map((n) => n.object_id).sort(), live);

  // A second window of the same program while the NAS does not answer at all.
  await page.close();
  nas.control.fault({ match: { path: '/webapi/entry.cgi' }, action: 'hang', times: null });
  nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'hang', times: null });
  const second = await openNative(t, browser, server.url, { nas, bridge });
  await second.page.waitForFunction(() => document.querySelectorAll('#notes .note-row').length > 0, null, LONG);
  const offline = await second.page.evaluate(async () => {
    const { state } = await import('./state.js');
    return { ids: state.notes.map((n) => n.object_id).sort(), online: state.online, status: document.getElementById('status').textContent };
  });
  assert.deepEqual(offline.ids, live);
  assert.equal(offline.online, false);
  assert.equal(offline.status, 'Connecting…');
});
