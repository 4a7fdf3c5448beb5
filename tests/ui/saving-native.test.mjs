// Saving against the real native side: qh-bridge signed in to the test NAS,
// checked on the NAS's own request log (what each save carries, one creation
// per new note however many sends ask for it, drafts kept in the real cache).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { openNative, startNas, ALICE } from './native-harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function signedIn(t) {
  const nas = await startNas({ seed: 'minimal' });
  t.after(() => nas.close());
  const { page, bridge } = await openNative(t, browser, server.url, { nas });
  await page.waitForSelector('#login', { state: 'visible' });
  if (!(await page.evaluate(() => document.getElementById('add').open))) await page.click('#add-head');
  await page.fill('#login-url', nas.url);
  await page.fill('#login-user', ALICE.user);
  await page.fill('#login-pass', ALICE.pass);
  await page.click('#login-go');
  await until(page, async () => {
    const { state } = await import('./state.js');
    return state.online && state.notes.some((n) => n.object_id === 'note-first');
  }, 60000);
  return { nas, page, bridge };
}

/** Waits until an async check in the page is true (waitForFunction would take its promise as the answer). */
async function until(page, fn, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await page.evaluate(fn))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const form = (e) => Object.fromEntries(e.form ?? []);
const writes = (nas, method) => nas.log.filter((e) => e.api === 'SYNO.NoteStation.Note' && e.apiMethod === method).map(form);

async function typeInBody(page, text) {
  await page.frameLocator('#content').locator('body').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

test('a save carries the version, the conflict check and the commit message; the draft is kept in the real cache first', async (t) => {
  const { nas, page, bridge } = await signedIn(t);
  await page.evaluate(async () => {
    const { state } = await import('./state.js');
    await (await import('./editor.js')).openNote(state.notes.find((n) => n.object_id === 'note-first'));
  });
  const before = nas.control.note({ object_id: 'note-first' }).note.ver;
  await typeInBody(page, ' native');
  // The draft goes through the real cache commands (encrypted on disk) before the save.
  let text = null;
  for (let i = 0; i < 50 && !text; i++) {
    text = await bridge.ok('cache_get', { name: 'draft:note-first' });
    if (!text) await new Promise((r) => setTimeout(r, 20));
  }
  const draft = JSON.parse(text);
  assert.match(draft.content, /native/);
  assert.equal(draft.ver, before);
  for (let i = 0; i < 50 && !(await bridge.ok('cache_get', { name: 'drafts' })); i++) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(JSON.parse(await bridge.ok('cache_get', { name: 'drafts' })), ['note-first']);

  await page.waitForFunction(() => document.getElementById('status').textContent === 'Saved', null, { timeout: 10000 });
  const [set] = writes(nas, 'set');
  assert.equal(set.ver, JSON.stringify(before));
  assert.equal(set.check_conflict, 'true');
  assert.equal(set.commit_msg, '{"device":"desktop"}');
  assert.match(JSON.parse(set.content), /native/);
  const after = nas.control.note({ object_id: 'note-first' }).note;
  assert.match(after.content, /native/);
  assert.notEqual(after.ver, before);
  assert.deepEqual(JSON.parse(await bridge.ok('cache_get', { name: 'drafts' })), []);
  assert.equal(JSON.parse(await bridge.ok('cache_get', { name: 'note:note-first' })).ver, after.ver);
});

test('a new note is created on the NAS once, even when a save and a draft send ask at the same moment', async (t) => {
  const { nas, page } = await signedIn(t);
  nas.control.fault({ match: { api: 'SYNO.NoteStation.Note', method: 'create' }, action: 'delay', ms: 800, times: null });
  await page.evaluate(async () => (await import('./editor.js')).newNote());
  await typeInBody(page, 'made here');
  await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const saving = await import('./saving.js');
    await saving.keepDraft();
    const id = [...state.unsent][0];
    await Promise.all([saving.save(), saving.sendDraft(id), saving.save()]);
  });
  await until(page, async () => (await import('./state.js')).state.unsent.size === 0);
  const creates = writes(nas, 'create');
  assert.equal(creates.length, 1);
  assert.equal(creates[0].commit_msg, '{"device":"desktop","listable":false}');
  assert.equal(creates[0].encrypt, 'false');
  const made = nas.control.state({ user: 'alice' }).notes.filter((n) => /made here/.test(n.content ?? ''));
  assert.equal(made.length, 1);
  const id = await page.evaluate(async () => (await import('./state.js')).state.current.object_id);
  assert.equal(id, made[0].object_id, 'the open note took the NAS id');
});
