// The "This device" handler in Node against the real native store: ui/local.js
// runs unchanged, and its bridge calls go to qh-bridge through the same
// message handler the window gives the page. Each test has a home of its own.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser } from '../ui/harness.mjs';
import { Bridge } from '../connection/harness.mjs';
import { buildZip } from '../zip/build.mjs';
import { openLocal, closeLocal, exportLocal, restoreLocal, local, b64, NOT_A_BACKUP } from '../../ui/local.js';

const APP_ID = 'net.corvale.quillhaven';
const WRITES = new Set(['local_put_note', 'local_put_meta', 'local_delete_note', 'local_file_put', 'local_file_delete', 'local_export']);

let open = [];
afterEach(async () => {
  for (const close of open) await close();
  open = [];
});

// A qh-bridge with a home of its own, wired in as the page's command bridge.
// `log` records every native call; `overlap` counts writes that started while another was running.
function device() {
  const home = mkdtempSync(path.join(tmpdir(), 'qh-local-'));
  const data = path.join(home, 'data');
  const bridge = new Bridge({ env: { HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: path.join(home, 'config') } });
  open.push(async () => {
    await bridge.close();
    rmSync(home, { recursive: true, force: true });
  });
  const dev = { store: path.join(data, APP_ID, 'local'), downloads: path.join(home, 'Downloads'), log: [], overlap: 0 };
  let running = 0;
  globalThis.webkit = {
    messageHandlers: {
      qh: {
        async postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          const write = WRITES.has(cmd);
          if (write && running++ > 0) dev.overlap++;
          dev.log.push({ cmd, args });
          const answer = await bridge.call(cmd, args);
          if (write) running--;
          delete answer.id;
          return JSON.stringify(answer);
        },
      },
    },
  };
  return dev;
}

const api = (name, method, params = {}) => local('api', { api: `SYNO.NoteStation.${name}`, version: 3, method, params, post: true });
const create = (title, parent = 'local-default') => api('Note', 'create', { title, parent_id: parent, encrypt: false, commit_msg: { device: 'desktop', listable: false } });
const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));
const writes = (dev) => dev.log.filter((c) => WRITES.has(c.cmd)).map((c) => (c.cmd === 'local_put_meta' ? 'meta' : `${c.cmd} ${c.args.id ?? c.args.fileId ?? ''}`.trim()));

test('an empty store gets the welcome note once; opening again writes nothing', async () => {
  const dev = device();
  assert.deepEqual(await openLocal(), []);
  assert.deepEqual(dev.log.map((c) => c.cmd), ['local_list', 'local_put_meta', 'local_put_note']);
  const [file] = readdirSync(path.join(dev.store, 'notes'));
  const welcome = readJson(path.join(dev.store, 'notes', file));
  assert.equal(welcome.title, 'Welcome to Quillhaven');
  assert.equal(`${welcome.object_id}.json`, file);
  assert.match(welcome.object_id, /^n[0-9a-z]+$/);
  const meta = readJson(path.join(dev.store, 'meta.json'));
  assert.deepEqual(Object.keys(meta), ['version', 'notebooks', 'favorites', 'todos', 'subs']);
  assert.deepEqual(meta.notebooks, [{ object_id: 'local-default', title: '', preset: true }]);
  await closeLocal();

  dev.log.length = 0;
  await openLocal();
  assert.deepEqual(dev.log.map((c) => c.cmd), ['local_list']);
  // Calls that only read never write; the device has no offline copy or sign-in.
  await local('api', { api: 'SYNO.NoteStation.Note', method: 'list', params: {} });
  for (const cmd of ['cache_get', 'cache_put', 'use_account', 'login']) assert.equal(await local(cmd, {}), null);
  assert.equal(await local('cache_size', {}), 0);
  assert.deepEqual(dev.log.map((c) => c.cmd), ['local_list']);
  await closeLocal();
  await assert.rejects(local('api', { api: 'SYNO.NoteStation.Note', method: 'list' }), (e) => e === 'The notes on this device are not open.');
});

test('changes reach the disk one write at a time, in the order they were made', async () => {
  const dev = device();
  await openLocal();
  const { object_id: id } = await create('Draft');
  const file = path.join(dev.store, 'notes', `${id}.json`);
  dev.log.length = 0;

  // Two quick edits: the second is made while the first is being written.
  const set = (content) => api('Note', 'set', { object_id: id, content, brief: content, commit_msg: { device: 'desktop' } });
  const first = set('first');
  for (const end = Date.now() + 5000; !dev.log.some((c) => c.cmd === 'local_put_note');) {
    assert.ok(Date.now() < end, 'the first edit was never written');
    await new Promise((r) => setImmediate(r));
  }
  const second = set('second');
  await Promise.all([first, second]);
  const noteWrites = dev.log.filter((c) => c.cmd === 'local_put_note').map((c) => JSON.parse(c.args.json).content);
  assert.deepEqual(noteWrites, ['first', 'second']);
  assert.equal(readJson(file).content, 'second');
  assert.equal(readJson(file).ver, 'v3');
  assert.equal(dev.overlap, 0);

  // Renaming a tag writes exactly the notes that carry it, then the meta if it changed.
  const others = [];
  for (const title of ['A', 'B', 'C']) others.push((await create(title)).object_id);
  for (const [i, noteId] of others.entries()) {
    await api('Note', 'set', { object_id: noteId, tag: i < 2 ? ['home'] : ['work'], commit_msg: { device: 'desktop' } });
  }
  dev.log.length = 0;
  await api('Tag', 'set', { tag_id: 'home', title: 'house' });
  assert.deepEqual(writes(dev).sort(), [`local_put_note ${others[0]}`, `local_put_note ${others[1]}`].sort());
  assert.deepEqual(readJson(path.join(dev.store, 'notes', `${others[1]}.json`)).tag, ['house']);

  // A favourite changes only the meta.
  dev.log.length = 0;
  await api('Shortcut', 'set', { object_id: id });
  assert.deepEqual(writes(dev), ['meta']);
  assert.deepEqual(readJson(path.join(dev.store, 'meta.json')).favorites, [id]);

  // Deleting a notebook sends each of its notes to the bin on disk.
  const { object_id: book } = await api('Notebook', 'create', { title: 'Work', commit_msg: { device: 'desktop' } });
  const inBook = [(await create('W1', book)).object_id, (await create('W2', book)).object_id];
  dev.log.length = 0;
  await api('Notebook', 'delete', { object_id: book });
  assert.deepEqual(writes(dev).sort(), [...inBook.map((n) => `local_put_note ${n}`), 'meta'].sort());
  assert.ok(inBook.every((n) => readJson(path.join(dev.store, 'notes', `${n}.json`)).recycle === true));
  assert.equal(dev.overlap, 0);
  await closeLocal();
});

test('opening again reads the disk only after the writes still queued', async () => {
  const dev = device();
  await openLocal();
  const { object_id: id } = await create('Before');
  const pending = api('Note', 'set', { object_id: id, title: 'After', commit_msg: { device: 'desktop' } });
  const reopened = openLocal(); // leaving "This device" and coming back at once
  await Promise.all([pending, reopened]);
  const load = dev.log.findLastIndex((c) => c.cmd === 'local_list');
  const put = dev.log.findLastIndex((c) => c.cmd === 'local_put_note');
  assert.ok(put < load, 'the load came after the write');
  const { notes } = await local('api', { api: 'SYNO.NoteStation.Note', method: 'list', params: {} });
  assert.ok(notes.some((n) => n.object_id === id && n.title === 'After'));
  await closeLocal();
});

test('a failed write fails its own call only, and the next write tries again', async () => {
  const dev = device();
  await openLocal();
  const { object_id: id } = await create('Keep me');
  const notes = path.join(dev.store, 'notes');
  const file = path.join(notes, `${id}.json`);
  const before = readFileSync(file, 'utf8');

  // The notes folder turns into a file: every note write fails.
  rmSync(notes, { recursive: true });
  writeFileSync(notes, 'in the way');
  const failed = api('Note', 'set', { object_id: id, title: 'Renamed', commit_msg: { device: 'desktop' } });
  const later = api('Notebook', 'create', { title: 'Later', commit_msg: { device: 'desktop' } });
  await assert.rejects(failed, (e) => typeof e === 'string' && e.length > 0);
  await later;
  assert.equal(readJson(path.join(dev.store, 'meta.json')).notebooks.at(-1).title, 'Later');

  // Once the folder is back, the next write of that note carries the change.
  rmSync(notes);
  mkdirSync(notes);
  writeFileSync(file, before);
  await api('Note', 'set', { object_id: id, brief: '', commit_msg: { device: 'desktop' } });
  assert.equal(readJson(file).title, 'Renamed');
  await closeLocal();
});

test('a store opens without its texts; each is read when its note is opened, rewritten or searched, and none is lost', async () => {
  const dev = device();
  const notesDir = path.join(dev.store, 'notes');
  mkdirSync(notesDir, { recursive: true });
  const note = (id, extra) => ({ object_id: id, title: id, parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 1, content: `<p>text of ${id}</p>`, brief: `text of ${id}`, attachment: null, tag: [], ...extra });
  const onDisk = [note('n1'), note('n2', { tag: ['home'] }), note('n3', { tag: ['home'], content: '<p>otter</p>' }), note('n4', { parent_id: 'b1' }), note('n5')];
  for (const n of onDisk) writeFileSync(path.join(notesDir, `${n.object_id}.json`), JSON.stringify(n));
  writeFileSync(path.join(dev.store, 'meta.json'), JSON.stringify({ version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }, { object_id: 'b1', title: 'Old' }], favorites: [], todos: [], subs: [] }));
  const contentOf = (id) => readJson(path.join(notesDir, `${id}.json`)).content;

  await openLocal();
  assert.deepEqual(dev.log.map((c) => c.cmd), ['local_list']);
  const { notes } = await api('Note', 'list');
  assert.equal(notes.length, 5);
  assert.ok(notes.every((n) => !('content' in n) && n.brief.startsWith('text of')));

  // Opening a note reads its text from its file.
  assert.equal((await api('Note', 'get', { object_id: 'n1' })).content, '<p>text of n1</p>');
  assert.deepEqual(dev.log.filter((c) => c.cmd === 'local_note').map((c) => c.args.id), ['n1']);

  // Changes that rewrite notes whose text was never read keep it: tag rename, notebook delete, a title.
  await api('Tag', 'set', { tag_id: 'home', title: 'house' });
  await api('Notebook', 'delete', { object_id: 'b1' });
  await api('Note', 'set', { object_id: 'n5', title: 'Renamed', commit_msg: { device: 'desktop' } });
  assert.deepEqual(readJson(path.join(notesDir, 'n3.json')).tag, ['house']);
  assert.equal(readJson(path.join(notesDir, 'n4.json')).recycle, true);
  assert.equal(readJson(path.join(notesDir, 'n5.json')).title, 'Renamed');
  for (const n of onDisk) assert.equal(contentOf(n.object_id), n.content, `${n.object_id} kept its text`);

  // A new text replaces the file's; two quick edits land in order.
  await Promise.all([
    api('Note', 'set', { object_id: 'n2', content: '<p>one</p>', commit_msg: { device: 'desktop' } }),
    api('Note', 'set', { object_id: 'n2', content: '<p>two</p>', commit_msg: { device: 'desktop' } }),
  ]);
  assert.equal(contentOf('n2'), '<p>two</p>');

  // Searching reads every text still on disk.
  const { matches } = await api('FTS', 'search', { keyword: '"otter"' });
  assert.deepEqual(matches, [{ object_id: 'n3' }]);
  assert.equal((await api('Note', 'get', { object_id: 'n3' })).content, '<p>otter</p>');
  await closeLocal();
});

test('a store changed by another program between two openings opens as its files now say', async () => {
  const dev = device();
  const notesDir = path.join(dev.store, 'notes');
  mkdirSync(notesDir, { recursive: true });
  const file = (id) => path.join(notesDir, `${id}.json`);
  const put = (id, title, content, age) => {
    writeFileSync(file(id), JSON.stringify({ object_id: id, title, parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 1, content, brief: '', attachment: null, tag: [] }));
    // Written long enough ago for the list's index to keep it.
    const then = new Date(Date.now() - age * 1000);
    utimesSync(file(id), then, then);
  };
  put('n1', 'Harbour', '<p>first text</p>', 3600);
  put('n2', 'Market', '<p>gone soon</p>', 3600);
  put('n3', 'Garden', '<p>an otter swims</p>', 3600);
  await openLocal();
  await closeLocal();
  assert.ok(existsSync(path.join(dev.store, '.list-index')));

  // An older version rewrites one note (same length), deletes one, adds one.
  put('n1', 'Harb0ur', '<p>newer text</p>', 1800);
  rmSync(file('n2'));
  put('n4', 'Ferry', '<p>crossing</p>', 3600);
  await openLocal();
  const { notes } = await api('Note', 'list');
  assert.deepEqual(notes.map((n) => n.title).sort(), ['Ferry', 'Garden', 'Harb0ur']);
  assert.equal((await api('Note', 'get', { object_id: 'n1' })).content, '<p>newer text</p>');

  // A note whose text was never read saves whole; a search finds words in texts never read.
  await api('Note', 'set', { object_id: 'n4', title: 'Night ferry', commit_msg: { device: 'desktop' } });
  assert.deepEqual([readJson(file('n4')).title, readJson(file('n4')).content], ['Night ferry', '<p>crossing</p>']);
  assert.deepEqual((await api('FTS', 'search', { keyword: '"otter"' })).matches, [{ object_id: 'n3' }]);
  await closeLocal();
});

test('damaged note files are reported and left as they are', async () => {
  const dev = device();
  mkdirSync(path.join(dev.store, 'notes'), { recursive: true });
  const good = { object_id: 'n1', title: 'Good', parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 1, content: '', brief: '', attachment: null, tag: ['t'] };
  writeFileSync(path.join(dev.store, 'notes', 'n1.json'), JSON.stringify(good));
  const damaged = { 'bad.json': '{', 'num.json': '42', 'odd.json': '{"title":"no id"}' };
  for (const [name, text] of Object.entries(damaged)) writeFileSync(path.join(dev.store, 'notes', name), text);

  assert.deepEqual(await openLocal(), ['bad.json']);
  const { notes } = await local('api', { api: 'SYNO.NoteStation.Note', method: 'list', params: {} });
  assert.deepEqual(notes.map((n) => n.title), ['Good'], 'no welcome note beside existing notes');
  await api('Tag', 'set', { tag_id: 't', title: 'u' });
  await api('Note', 'create', { title: 'New', parent_id: 'local-default', encrypt: false });
  await closeLocal();
  for (const [name, text] of Object.entries(damaged)) {
    assert.equal(readFileSync(path.join(dev.store, 'notes', name), 'utf8'), text, name);
  }
  assert.ok(!dev.log.some((c) => c.cmd === 'local_delete_note'));
});

test('attached files reach the disk before the note that lists them', async () => {
  const dev = device();
  await openLocal();
  const { object_id: id } = await create('Photos');
  dev.log.length = 0;
  const png = Buffer.from('89504e470d0a1a0a0000', 'hex'); // 10 bytes, 16 base64 characters
  const result = await local('attach', {
    objectId: id, ver: 'v1', token: null,
    files: [{ name: 'dot.png', data: png.toString('base64'), ref: 'cmVm' }, { name: 'notes.txt', data: Buffer.from('hello').toString('base64') }],
  });
  assert.deepEqual(dev.log.map((c) => c.cmd), ['local_file_put', 'local_file_put', 'local_put_note']);
  const [photoId, textId] = Object.keys(result.attachment);
  assert.deepEqual(result.attachment[photoId], { name: 'dot.png', type: 'image', size: 10, ref: 'cmVm' });
  assert.deepEqual(result.attachment[textId], { name: 'notes.txt', type: 'binary', size: 5 });
  assert.match(photoId, /^f[0-9a-z]+$/);
  assert.deepEqual(readFileSync(path.join(dev.store, 'files', id, photoId)), png);
  assert.deepEqual(readJson(path.join(dev.store, 'notes', `${id}.json`)).attachment, result.attachment);

  assert.equal(await local('attachment', { objectId: id, fileId: photoId, name: 'dot.png', save: false, thumb: true, token: null, folder: null }),
    `data:image/png;base64,${png.toString('base64')}`);
  const saved = await local('attachment', { objectId: id, fileId: textId, name: 'notes.txt', save: true, thumb: false, token: null, folder: null });
  assert.equal(readFileSync(saved, 'utf8'), 'hello');

  // Removing one file deletes its bytes after the note no longer lists it.
  dev.log.length = 0;
  const set = await api('Note', 'set', { object_id: id, attachment: [{ action: 'delete', file_id: textId }], commit_msg: { device: 'desktop' } });
  assert.deepEqual(Object.keys(set.data[0].attachment), [photoId]);
  assert.deepEqual(writes(dev), [`local_put_note ${id}`, `local_file_delete ${textId}`]);
  assert.ok(!existsSync(path.join(dev.store, 'files', id, textId)));

  // Deleting the note for good removes its file and its attachments.
  await api('Note', 'delete', { object_id: id, recycle: false });
  assert.ok(!existsSync(path.join(dev.store, 'notes', `${id}.json`)));
  assert.ok(!existsSync(path.join(dev.store, 'files', id)));
  await assert.rejects(local('attach', { objectId: id, files: [] }), (e) => e === 'This note no longer exists');
  assert.equal(await b64(new Blob([png])), png.toString('base64'));
  await closeLocal();
});

// What the store holds, as the interface would see it.
async function snapshot() {
  const get = async (name, method, params = {}) => local('api', { api: `SYNO.NoteStation.${name}`, method, params });
  const notes = [];
  for (const n of (await get('Note', 'list')).notes) notes.push(await get('Note', 'get', { object_id: n.object_id }));
  notes.sort((a, b) => a.object_id.localeCompare(b.object_id));
  return {
    notes,
    notebooks: (await get('Notebook', 'list')).notebooks,
    favorites: (await get('Shortcut', 'list')).shortcuts,
    todos: (await get('Todo', 'list', { field: { items: true } })).todos,
  };
}

test('export, then restore merges the backup back without replacing anything', async () => {
  const dev = device();
  await openLocal();
  const { object_id: book } = await api('Notebook', 'create', { title: 'Travel', commit_msg: { device: 'desktop' } });
  const trip = (await create('Trip', book)).object_id;
  const plain = (await create('Plain')).object_id;
  await api('Note', 'set', { object_id: trip, content: '<p>Lisbon</p>', brief: 'Lisbon', tag: ['travel'], commit_msg: { device: 'desktop' } });
  const photo = Buffer.from([1, 2, 3, 4, 5, 250]);
  await local('attach', { objectId: trip, files: [{ name: 'a.jpg', data: photo.toString('base64') }] });
  await api('Shortcut', 'set', { object_id: trip });
  const todo = await api('Todo', 'create', { title: 'Pack' });
  await api('Todo', 'create', { title: 'Socks', parent_id: todo.object_id });
  const before = await snapshot();

  const folder = await exportLocal('2026-12-14');
  assert.equal(folder, path.join(dev.downloads, 'Quillhaven export 2026-12-14'));
  const archive = readFileSync(path.join(folder, 'Quillhaven backup.zip'));

  // Everything goes, then comes back from the backup.
  for (const n of before.notes) await api('Note', 'delete', { object_id: n.object_id, recycle: false });
  await api('Notebook', 'delete', { object_id: book });
  await api('Todo', 'delete', { object_id: [todo.object_id] });
  assert.deepEqual((await snapshot()).notes, []);
  assert.ok(!existsSync(path.join(dev.store, 'files', trip)));

  const result = await restoreLocal(new File([archive], 'Quillhaven backup.zip'));
  assert.deepEqual(result, { added: before.notes.length, skipped: 0 });
  assert.deepEqual(await snapshot(), before);
  const [fileId] = Object.keys(before.notes.find((n) => n.object_id === trip).attachment);
  assert.deepEqual(readFileSync(path.join(dev.store, 'files', trip, fileId)), photo);
  assert.equal(dev.overlap, 0);

  // What is on disk is what the window shows after the next start.
  await closeLocal();
  await openLocal();
  assert.deepEqual(await snapshot(), before);

  // A second restore adds nothing and replaces nothing.
  await api('Note', 'set', { object_id: plain, title: 'Changed since', commit_msg: { device: 'desktop' } });
  assert.deepEqual(await restoreLocal(new File([archive], 'Quillhaven backup.zip')), { added: 0, skipped: before.notes.length });
  assert.equal((await local('api', { api: 'SYNO.NoteStation.Note', method: 'get', params: { object_id: plain } })).title, 'Changed since');
  await closeLocal();
});

test('an exported page of a hostile note runs no script when a browser opens it', async () => {
  const dev = device();
  await openLocal();
  const id = (await create('Hostile')).object_id;
  const hostile = '<p>text</p><script>document.title = "ran"</script><img src="x" onerror="document.title = \'ran\'">'
    + '<svg onload="document.title = \'ran\'"></svg><iframe srcdoc="<script>parent.document.title = \'ran\'</script>"></iframe>';
  await api('Note', 'set', { object_id: id, content: hostile, commit_msg: { device: 'desktop' } });
  const folder = await exportLocal('2026-12-14');
  await closeLocal();
  const pages = readdirSync(folder, { recursive: true }).filter((f) => path.basename(String(f)) === 'Hostile.html');
  assert.equal(pages.length, 1);
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(path.join(folder, String(pages[0]))).href, { waitUntil: 'load' });
    assert.match(await page.textContent('body'), /text/);
    assert.notEqual(await page.title(), 'ran');
    // The policy is the page's own: the same note without it runs its script.
    const bare = readFileSync(path.join(folder, String(pages[0])), 'utf8').replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, '');
    const control = await browser.newPage();
    await control.setContent(bare, { waitUntil: 'load' });
    assert.equal(await control.title(), 'ran', 'the control page should run its script');
  } finally {
    await browser.close();
  }
});

test('restore takes a backup re-packed in a folder, skips what is damaged, and refuses what is no backup', async () => {
  const dev = device();
  await openLocal();
  const note = (id, extra = {}) => JSON.stringify({ object_id: id, title: id, parent_id: 'elsewhere-default', encrypt: false, recycle: false, ver: 'v4', ctime: 5, mtime: 6, content: '', brief: '', attachment: null, tag: [], ...extra });
  const meta = JSON.stringify({
    version: 1,
    notebooks: [{ object_id: 'elsewhere-default', title: '', preset: true }, { object_id: 'bwork', title: 'Work', ctime: 3 }],
    favorites: ['nkept', 'nbad'],
    todos: [{ object_id: 'tone', title: 'One', parent_id: '' }],
    subs: [],
  });
  const zip = buildZip([
    { name: 'backup/files/nkept/fphoto', data: 'PHOTO' },
    { name: 'backup/meta.json', data: meta },
    { name: 'backup/notes/nbad.json', data: '{' },
    { name: 'backup/notes/nkept.json', data: note('nkept', { attachment: { fphoto: { name: 'p.jpg', type: 'image', size: 5 }, 'bad id': { name: 'x' } } }) },
    { name: 'backup/notes/nwork.json', data: note('nwork', { parent_id: 'bwork' }) },
    { name: 'backup/notes/nslash.json', data: note('../evil') },
    { name: 'backup/notes/bad name.json', data: note('nspace') },
  ]);
  assert.deepEqual(await restoreLocal(new File([zip], 'moved.zip')), { added: 2, skipped: 2 });
  const notes = (await local('api', { api: 'SYNO.NoteStation.Note', method: 'list', params: {} })).notes;
  const byId = Object.fromEntries(notes.map((n) => [n.object_id, n]));
  assert.equal(byId.nkept.parent_id, 'local-default', 'a note of the other default notebook lands in ours');
  assert.equal(byId.nwork.parent_id, 'bwork');
  assert.equal(readFileSync(path.join(dev.store, 'files', 'nkept', 'fphoto'), 'utf8'), 'PHOTO');
  const metaOnDisk = readJson(path.join(dev.store, 'meta.json'));
  assert.deepEqual(metaOnDisk.notebooks.map((b) => b.object_id), ['local-default', 'bwork']);
  assert.deepEqual(metaOnDisk.favorites, ['nkept']);
  assert.deepEqual(metaOnDisk.todos.map((t) => t.object_id), ['tone']);
  assert.ok(!existsSync(path.join(dev.store, 'notes', 'nspace.json')));

  const files = readdirSync(path.join(dev.store, 'notes')).sort();
  dev.log.length = 0;
  const noMeta = buildZip([{ name: 'notes/nnew.json', data: note('nnew') }]);
  await assert.rejects(restoreLocal(new File([noMeta], 'other.zip')), (e) => e === NOT_A_BACKUP);
  await assert.rejects(restoreLocal(new File([Buffer.from('not a zip at all')], 'junk.zip')), (e) => typeof e === 'string' || e instanceof Error);
  // Metadata too large to be a backup's is refused with that sentence, before it is unpacked.
  const hugeMeta = buildZip([{ name: 'meta.json', data: Buffer.alloc((64 << 20) + 1, 0x20) }]);
  await assert.rejects(restoreLocal(new File([hugeMeta], 'huge.zip')), (e) => e === 'meta.json is too large to read (more than 64 MB)');
  assert.deepEqual(writes(dev), []);
  assert.deepEqual(readdirSync(path.join(dev.store, 'notes')).sort(), files);
  await closeLocal();
});
