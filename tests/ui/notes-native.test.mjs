// Search, tags, the recycle bin, to-dos, sharing, history and uploads against the
// real native side: qh-bridge signed in to the test NAS, checked on the NAS's log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, waitInPage } from './harness.mjs';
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

const LONG = { timeout: 60000 };

async function signedIn(t) {
  const nas = await startNas({ seed: 'demo' });
  t.after(() => nas.close());
  const { page } = await openNative(t, browser, server.url, { nas });
  await page.waitForSelector('#login', { state: 'visible', ...LONG });
  if (!(await page.evaluate(() => document.getElementById('add').open))) await page.click('#add-head');
  await page.fill('#login-url', nas.url);
  await page.fill('#login-user', ALICE.user);
  await page.fill('#login-pass', ALICE.pass);
  await page.click('#login-go');
  await waitInPage(page, async () => {
    const { state } = await import('./state.js');
    return state.online && state.notes.length > 0;
  }, null, LONG);
  // Going live ends with drafts sent and the offline sync: let the start finish.
  await page.waitForTimeout(2000);
  nas.control.clearLog();
  return { nas, page };
}

/** Note Station calls as the NAS received them: [version, parameters read as JSON]. */
function calls(nas, name) {
  const dot = name.lastIndexOf('.');
  return nas.log
    .filter((e) => e.api === `SYNO.NoteStation.${name.slice(0, dot)}` && e.apiMethod === name.slice(dot + 1))
    .map((e) => {
      const pairs = (e.form?.length ? e.form : e.query).filter(([k]) => !k.startsWith('_') && !['api', 'version', 'method'].includes(k));
      return [Number(e.version), Object.fromEntries(pairs.map(([k, v]) => [k, JSON.parse(v)]))];
    });
}

/** Waits until `fn` (run here, on the test's side) is true. */
async function eventually(fn, ms = 60000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${fn}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const stored = (nas, id) => nas.control.note({ object_id: id }).note;
// Checks that import a module are async: waitInPage really waits for them.
const until = (page, fn, arg) => waitInPage(page, fn, arg ?? null, LONG);

async function openNote(page, id, view) {
  await page.click(`#notebooks .nav-item[data-key="${view}"]`);
  await page.click(`#notes .list-row[data-id="${id}"] .note-row, #notes .note-row[data-id="${id}"]`);
  // A note in the bin is shown read-only: it has no editing state to wait for, only its text.
  await until(page, ([nid, bin]) => import('./state.js').then((m) => m.state.current?.object_id === nid
    && (bin || m.state.current.shownHtml !== undefined) && !document.getElementById('bar').hidden
    && document.getElementById('content').contentDocument?.body?.textContent.trim() !== ''), [id, view === 'bin']);
}

test('search, tag renames, restoring into the default notebook and to-dos reach the NAS as sent', async (t) => {
  const { nas, page } = await signedIn(t);

  await page.fill('#search', 'lisbon "spring');
  await eventually(() => calls(nas, 'FTS.search').length > 0);
  await page.waitForTimeout(500);
  assert.deepEqual(calls(nas, 'FTS.search'), [[1, { keyword: '"lisbon" "spring"', offset: 0, limit: 200 }]]);
  await page.fill('#search', '');

  // A rename reaches every note that carries the tag.
  const carrying = nas.control.state({}).notes.filter((n) => n.tag.includes('travel')).map((n) => n.object_id).sort();
  assert.ok(carrying.length > 2);
  await page.evaluate(async () => (await import('./tags.js')).editTag('travel', 'save', 'Trips'));
  await until(page, async () => (await import('./state.js')).state.navKey === 'tag:Trips');
  assert.deepEqual(calls(nas, 'Tag.set'), [[1, { tag_id: 'travel', title: 'Trips' }]]);
  const now = nas.control.state({}).notes;
  assert.deepEqual(now.filter((n) => n.tag.includes('Trips')).map((n) => n.object_id).sort(), carrying);
  assert.equal(now.filter((n) => n.tag.includes('travel')).length, 0);
  const trips = await page.evaluate(async () => (await import('./state.js')).state.tags.find((x) => x.title === 'Trips')?.items.length);
  assert.equal(trips, carrying.length);

  // A note whose notebook is gone comes back into the default notebook.
  await openNote(page, 'note-trash-2', 'bin');
  await page.evaluate(async () => (await import('./actions.js')).restore());
  await until(page, () => document.getElementById('status').textContent === 'Restored');
  assert.deepEqual(calls(nas, 'Note.restore'), [[3, { object_id: 'note-trash-2' }]]);
  assert.equal(stored(nas, 'note-trash-2').parent_id, 'nb-default');
  assert.equal(stored(nas, 'note-trash-2').recycle, false);

  // To-dos: version 2 for changes and creations, version 1 for deleting; ids as one-element lists.
  await page.click('#notebooks .nav-item[data-key="todo"]');
  const trip = '#notes .todo[data-todo="todo-trip"]';
  await page.click(`${trip} .todo-expand`);
  await page.click(`${trip} .todo-sub:not(.done) input[type=checkbox]`);
  await page.fill(`${trip} .todo-sub-add`, 'Travel insurance');
  await page.press(`${trip} .todo-sub-add`, 'Enter');
  await until(page, () => document.querySelectorAll('#notes .todo[data-todo="todo-trip"] .todo-sub').length === 3);
  await page.click(`${trip} .todo-sub.done .todo-delete >> nth=0`);
  await until(page, () => document.querySelectorAll('#notes .todo[data-todo="todo-trip"] .todo-sub').length === 2);
  assert.deepEqual(calls(nas, 'Todo.set'), [[2, { object_id: ['todo-trip-hotel'], done: true }]]);
  const [[createVersion, create]] = calls(nas, 'Todo.create');
  assert.deepEqual([createVersion, create], [2, { title: 'Travel insurance', parent_id: 'todo-trip' }]);
  const [[deleteVersion, del]] = calls(nas, 'Todo.delete');
  assert.equal(deleteVersion, 1);
  assert.equal(del.object_id.length, 1);
  const todos = nas.control.state({}).todos;
  assert.equal(todos.some((x) => x.object_id === del.object_id[0]), false);
  assert.equal(todos.find((x) => x.object_id === 'todo-trip-hotel').done, true);
  assert.deepEqual(nas.control.errors().errors, []);
  assert.deepEqual(page.errors, []);
});

test('sharing, restoring a version and uploading reach the NAS as sent', async (t) => {
  const { nas, page } = await signedIn(t);
  await openNote(page, 'note-essay', 'book:nb-journal');

  // Give bob edit rights, then turn the public link on and read it.
  await page.click('#share');
  await until(page, () => document.getElementById('share-who').options.length > 0);
  await page.$eval('#share-who', (s) => { s.value = 'user:bob'; });
  await page.$eval('#share-perm', (s) => { s.value = 'rw'; });
  await page.click('#share-add');
  await until(page, () => /bob, can edit/.test(document.getElementById('share-people').textContent));
  await page.click('#share-public');
  await until(page, () => !document.getElementById('share-link-row').hidden);
  const link = await page.inputValue('#share-link');
  assert.match(link, /\/ns\/sharing\/[0-9a-f]+$/);
  assert.deepEqual(calls(nas, 'Permission.set'), [[1, { object_id: 'note-essay', enabled: true }], [1, { object_id: 'note-essay', enabled: true }]]);
  assert.deepEqual(calls(nas, 'Permission.User.set'), [[1, { username: 'bob', perm: 'rw', object_id: 'note-essay' }]]);
  assert.deepEqual(calls(nas, 'Permission.Public.set'), [[1, { perm: 'ro', object_id: 'note-essay' }]]);
  assert.deepEqual(calls(nas, 'Shard.Link.get'), [[1, { object_id: 'note-essay', mode: 'public' }]]);
  const acl = stored(nas, 'note-essay').acl;
  assert.equal(acl.dsm_user['1027'].perm, 'rw');
  await page.evaluate(() => document.getElementById('share-dialog').close());

  // Restore the first version.
  const first = stored(nas, 'note-essay').versions.find((v) => v.commit_msg?.first_version);
  await page.click('#history');
  await until(page, () => document.querySelectorAll('#history-list .history-item').length > 1);
  await page.click('#history-list .history-item:last-child');
  await until(page, () => !/Loading/.test(document.getElementById('history-frame').srcdoc));
  await page.click('#history-restore');
  await until(page, () => /^Restored that version/.test(document.getElementById('status').textContent));
  assert.deepEqual(calls(nas, 'Note.Version.restore'), [[2, { object_id: 'note-essay', ver: first.version }]]);
  assert.equal(stored(nas, 'note-essay').content, first.snap.content);

  // An upload: one multipart save with its parts in order, the photo with a ref.
  // qh-bridge has no file chooser of its own: the paperclip opens the page's file input.
  const ver = stored(nas, 'note-essay').ver;
  const [picker] = await Promise.all([page.waitForEvent('filechooser'), page.click('#attach')]);
  await picker.setFiles([
    { name: 'plan.txt', mimeType: 'text/plain', buffer: Buffer.from('plan') },
    { name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from('89504e470d0a1a0a', 'hex') },
  ]);
  await eventually(() => nas.log.some((e) => e.parts));
  const [upload] = nas.log.filter((e) => e.parts);
  assert.equal(upload.reply.success, true);
  assert.deepEqual(upload.parts.map((p) => p.name), ['api', 'version', 'method', 'object_id', 'ver', 'check_conflict', 'commit_msg', 'file0', 'file1', 'attachment']);
  const part = (name) => upload.parts.find((p) => p.name === name);
  assert.equal(part('ver').value, JSON.stringify(ver));
  assert.deepEqual([part('file0').filename, part('file1').filename], ['plan.txt', 'dot.png']);
  const descriptors = JSON.parse(part('attachment').value);
  assert.equal(descriptors[0].ref, undefined);
  assert.match(Buffer.from(descriptors[1].ref, 'base64').toString(), /^\d+dot\.png$/);
  // The paperclip only attaches: both files are in the media panel, the photo is not placed in the text.
  await until(page, () => /^Media \(2\)$/.test(document.getElementById('media').textContent));
  assert.ok(!stored(nas, 'note-essay').content.includes(descriptors[1].ref), 'the attached photo was placed in the text');
  assert.deepEqual(nas.control.errors().errors, []);
  assert.deepEqual(page.errors, []);
});
