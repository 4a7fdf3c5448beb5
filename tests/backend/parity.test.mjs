// The in-memory back end against the test NAS: one script of Note Station calls,
// as the interface makes them, run against both; every answer of the back end
// must be what the NAS answers (same fields, same values, ids and versions
// matched up), so the demo and "This device" cannot drift from a real NAS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { createBackend, emptyStore } from '../../ui/backend.js';

const require = createRequire(import.meta.url);
const { startNas } = require('../nas/server.js');
const { login, ns, upload } = require('../nas/checks/helpers.js');
const { encryptNote } = require('../nas/lib/notecrypt.js');

const DESKTOP = { device: 'desktop' };
const CREATED = { device: 'desktop', listable: false };
const LIST = { offset: 0, limit: 10000, field: { attachment: true } };
const SECRET = encryptNote('<p>PIN 1234</p>', 'pw');

// Fields the NAS answers that the back end leaves out; the interface reads none of them.
const RECORD_EXTRAS = ['category', 'source_url'];
const PAGE_EXTRAS = ['total', 'offset'];

// A reference to an id made during the run, resolved on each side.
const id = (name) => ({ $id: name });

// One row per call: [api, version, method, params, options]. Options:
//   post: a write; save: name for the id the answer carries; fails: both refuse;
//   extras: NAS fields the back end may leave out; unordered: list order is not
//   compared; shape: compare field names and types, not values.
const SCRIPT = [
  ['Notebook', 2, 'list', {}, { extras: [...PAGE_EXTRAS, 'ctime', 'mtime', 'category'] }],
  ['Notebook', 2, 'create', { title: 'Travel', commit_msg: DESKTOP }, { post: true, save: 'travel' }],
  ['Notebook', 2, 'set', { object_id: id('travel'), title: 'Trips', commit_msg: DESKTOP }, { post: true }],
  ['Notebook', 2, 'list', {}, { extras: [...PAGE_EXTRAS, 'preset', 'ctime', 'mtime', 'category'] }],

  ['Note', 3, 'create', { title: 'Lisbon', parent_id: id('travel'), encrypt: false, commit_msg: CREATED }, { post: true, save: 'lisbon' }],
  ['Note', 3, 'create', { title: 'Kept times', parent_id: 'nb-default', encrypt: false, commit_msg: CREATED, ctime: 1700000000, mtime: 1700000500 },
    { post: true, save: 'old' }],
  ['Note', 3, 'get', { object_id: id('old') }, { extras: RECORD_EXTRAS }],
  ['Note', 3, 'set', {
    object_id: id('lisbon'), title: 'Lisbon in spring', content: '<h2>Lisbon</h2><p>Tram 28 up to Alfama</p>',
    brief: 'Lisbon Tram 28 up to Alfama', tag: ['travel', 'portugal'], commit_msg: DESKTOP,
  }, { post: true, extras: ['object_id'] }],
  // A write without mtime takes the time of the write; one with mtime keeps it.
  ['Note', 3, 'set', { object_id: id('old'), title: 'Kept times, renamed', commit_msg: DESKTOP }, { post: true, extras: ['object_id'] }],
  ['Note', 3, 'set', { object_id: id('old'), mtime: 1600000000, commit_msg: DESKTOP }, { post: true, extras: ['object_id'] }],
  ['Note', 3, 'get', { object_id: id('lisbon') }, { extras: RECORD_EXTRAS }],
  ['Note', 3, 'create', { title: 'Tapas', parent_id: 'nb-default', encrypt: false, commit_msg: CREATED }, { post: true, save: 'tapas' }],
  ['Note', 3, 'set', { object_id: id('tapas'), tag: ['portugal', 'food'], commit_msg: DESKTOP }, { post: true, extras: ['object_id'] }],
  ['Note', 3, 'list', LIST, { unordered: true, extras: [...PAGE_EXTRAS, ...RECORD_EXTRAS] }],

  ['Tag', 1, 'list', {}, { unordered: true, extras: PAGE_EXTRAS }],
  // Renaming a tag to one a note already has leaves that note with it once.
  ['Tag', 1, 'set', { tag_id: 'portugal', title: 'food' }, { post: true }],
  ['Note', 3, 'get', { object_id: id('tapas') }, { extras: RECORD_EXTRAS }],
  ['Tag', 1, 'delete', { tag_id: 'travel' }, { post: true }],
  ['Tag', 1, 'list', {}, { unordered: true, extras: PAGE_EXTRAS }],
  ['Note', 3, 'get', { object_id: id('lisbon') }, { extras: RECORD_EXTRAS }],

  ['Shortcut', 1, 'set', { object_id: id('lisbon') }, { post: true }],
  ['Shortcut', 1, 'list', {}, {}],
  ['Shortcut', 1, 'delete', { object_id: id('lisbon') }, { post: true }],
  ['Shortcut', 1, 'list', {}, {}],

  // The interface quotes each word; every word must occur, in any letter case.
  ['FTS', 1, 'search', { keyword: '"TRAM" "alfama"', offset: 0, limit: 200 }, { extras: ['total', 'title'] }],
  ['FTS', 1, 'search', { keyword: '"tram" "tapas"', offset: 0, limit: 200 }, { extras: ['total', 'title'] }],
  ['FTS', 1, 'search', { keyword: '"renamed"', offset: 0, limit: 200 }, { extras: ['total', 'title'] }],

  ['Todo', 2, 'create', { title: 'Book flights' }, { post: true, save: 'todo', extras: ['comment', 'ctime', 'mtime'] }],
  ['Todo', 2, 'create', { title: 'Window seat', parent_id: id('todo') }, { post: true, save: 'sub', extras: ['comment', 'ctime', 'mtime'] }],
  ['Todo', 2, 'list', { field: { items: true } }, { extras: ['total', 'comment', 'ctime', 'mtime'] }],
  ['Todo', 2, 'list', { filter: { parent_id: id('todo') } }, { extras: ['comment', 'ctime', 'mtime'] }],
  ['Todo', 2, 'set', { object_id: [id('todo')], done: true, priority: 300, due_date: 1800000000, reminder_offset: 86400 }, { post: true }],
  ['Todo', 2, 'set', { object_id: [id('sub')], title: 'Aisle seat' }, { post: true }],
  ['Todo', 2, 'list', { field: { items: true } }, { extras: ['total', 'comment', 'ctime', 'mtime'] }],
  ['Todo', 2, 'list', { filter: { parent_id: id('todo') } }, { extras: ['comment', 'ctime', 'mtime'] }],
  ['Todo', 1, 'delete', { object_id: [id('todo')] }, { post: true }],
  ['Todo', 2, 'list', { field: { items: true } }, { extras: ['total'] }],
  ['Todo', 2, 'list', { filter: { parent_id: id('todo') } }, {}],

  ['Permission', 1, 'set', { object_id: id('lisbon'), enabled: true }, { post: true }],
  ['Permission.Public', 1, 'set', { object_id: id('lisbon'), perm: 'ro' }, { post: true }],
  ['Note', 3, 'get', { object_id: id('lisbon') }, { extras: RECORD_EXTRAS }],
  ['Permission.Public', 1, 'delete', { object_id: id('lisbon') }, { post: true }],
  ['Note', 3, 'get', { object_id: id('lisbon') }, { extras: RECORD_EXTRAS }],
  ['Share.Priv', 2, 'list', {}, { shape: true, extras: ['total', 'id'] }],
  ['Shard.Link', 1, 'get', { object_id: id('lisbon'), mode: 'public' }, { shape: true }],

  ['Note', 3, 'create', { title: 'Bank', parent_id: 'nb-default', encrypt: true, password: 'pw', content: SECRET, commit_msg: CREATED },
    { post: true, save: 'bank' }],
  ['Note', 3, 'get', { object_id: id('bank') }, { extras: RECORD_EXTRAS }],
  ['Note.Encrypt', 1, 'create', { object_id: id('bank'), password: 'pw', duration: 120 }, { post: true, shape: true }],
  ['FTS', 1, 'search', { keyword: '"PIN"', offset: 0, limit: 200 }, { extras: ['total', 'title'] }],

  // Deleting a notebook sends its notes to the recycle bin; restoring one whose
  // notebook is gone puts it in the default notebook.
  ['Notebook', 2, 'delete', { object_id: id('travel') }, { post: true }],
  ['Note', 3, 'get', { object_id: id('lisbon') }, { extras: RECORD_EXTRAS }],
  ['Note', 3, 'restore', { object_id: id('lisbon') }, { post: true }],
  ['Note', 3, 'get', { object_id: id('lisbon') }, { extras: RECORD_EXTRAS }],
  ['Note', 3, 'delete', { object_id: id('tapas'), recycle: true }, { post: true }],
  ['Note', 3, 'get', { object_id: id('tapas') }, { extras: RECORD_EXTRAS }],
  ['Note', 3, 'restore', { object_id: id('tapas') }, { post: true }],
  ['Note', 3, 'delete', { object_id: id('tapas'), recycle: false }, { post: true }],
  ['Note', 3, 'list', LIST, { unordered: true, extras: [...PAGE_EXTRAS, ...RECORD_EXTRAS] }],

  // A note that is gone is refused by every call that names it.
  ['Note', 3, 'get', { object_id: id('tapas') }, { fails: true }],
  ['Note', 3, 'set', { object_id: id('tapas'), title: 'x', commit_msg: DESKTOP }, { post: true, fails: true }],
  ['Note', 3, 'delete', { object_id: id('tapas'), recycle: true }, { post: true, fails: true }],
  ['Note', 3, 'restore', { object_id: id('tapas') }, { post: true, fails: true }],
  ['Permission.Public', 1, 'set', { object_id: id('tapas'), perm: 'ro' }, { post: true, fails: true }],
];

// Each side: how to call it, and the ids it made under the script's names.
function side(callFn) {
  const ids = new Map(); // name -> id
  const names = new Map(); // id -> name
  return {
    call: callFn,
    ids,
    names,
    name(key, value) {
      ids.set(key, value);
      names.set(value, `<${key}>`);
    },
    resolve(value) {
      if (Array.isArray(value)) return value.map((v) => this.resolve(v));
      if (value && typeof value === 'object') {
        if ('$id' in value) return ids.get(value.$id);
        return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, this.resolve(v)]));
      }
      return value;
    },
    // Ids become their names, versions and tokens placeholders, times near now "<now>".
    normalize(value, key = '') {
      if (Array.isArray(value)) return value.map((v) => this.normalize(v, key));
      if (value && typeof value === 'object') {
        return Object.fromEntries(Object.entries(value).map(([k, v]) => [names.get(k) ?? k, this.normalize(v, k)]));
      }
      if (typeof value === 'string') {
        if (names.has(value)) return names.get(value);
        if (key === 'ver' || key === 'version') return '<ver>';
      }
      if (Number.isInteger(value) && ['ctime', 'mtime'].includes(key) && Math.abs(value - Date.now() / 1000) < 86400) return '<now>';
      return value;
    },
  };
}

const sortKey = (v) => (v && typeof v === 'object' ? String(v.object_id ?? v.tag_id ?? v.id ?? v.title ?? '') : String(v));

// The back end's answer must be the NAS's, up to the NAS fields listed in `extras`.
function covers(nasValue, ours, opts, where) {
  if (opts.shape && (ours === null || typeof ours !== 'object')) {
    assert.equal(typeof ours, typeof nasValue, `${where}: type`);
    return;
  }
  if (Array.isArray(ours)) {
    assert.ok(Array.isArray(nasValue), `${where}: the NAS answers ${JSON.stringify(nasValue)}`);
    if (opts.shape) {
      for (const [i, v] of ours.entries()) covers(nasValue[0], v, opts, `${where}[${i}]`);
      return;
    }
    assert.equal(ours.length, nasValue.length, `${where}: ${JSON.stringify(ours)} against ${JSON.stringify(nasValue)}`);
    const [a, b] = opts.unordered
      ? [[...nasValue].sort((x, y) => sortKey(x).localeCompare(sortKey(y))), [...ours].sort((x, y) => sortKey(x).localeCompare(sortKey(y)))]
      : [nasValue, ours];
    b.forEach((v, i) => covers(a[i], v, opts, `${where}[${i}]`));
    return;
  }
  if (ours && typeof ours === 'object') {
    assert.ok(nasValue && typeof nasValue === 'object' && !Array.isArray(nasValue), `${where}: the NAS answers ${JSON.stringify(nasValue)}`);
    for (const k of Object.keys(ours)) {
      assert.ok(k in nasValue, `${where}: the NAS has no ${k}`);
      covers(nasValue[k], ours[k], opts, `${where}.${k}`);
    }
    const missing = Object.keys(nasValue).filter((k) => !(k in ours) && !(opts.extras ?? []).includes(k));
    assert.deepEqual(missing, [], `${where}: the back end leaves out ${missing.join(', ')}`);
    return;
  }
  assert.deepEqual(ours, nasValue, where);
}

async function settle(fn) {
  try {
    return { ok: await fn() };
  } catch (err) {
    return { err: String(err?.message ?? err) };
  }
}

test('the back end answers the interface\'s calls as the test NAS does', async (t) => {
  const nas = await startNas({ seed: 'empty' });
  t.after(() => nas.close());
  const session = await login(nas);
  assert.ok(session.sid, 'signed in to the test NAS');

  const store = emptyStore();
  store.notebooks = [{ object_id: 'nb-default', title: '', preset: true }];
  let made = 0;
  const backend = createBackend(store, (prefix) => `${prefix}local${++made}`);

  const remote = side((api, version, method, params, post) => ns(nas, session, api, version, method, params, { post }));
  const mine = side((api, version, method, params, post) => backend.call({ api: `SYNO.NoteStation.${api}`, version, method, params, post }));
  for (const s of [remote, mine]) s.name('nb-default', 'nb-default');

  for (const [step, [api, version, method, params, opts]] of SCRIPT.entries()) {
    const where = `step ${step + 1}, ${api}.${method}`;
    const [theirs, ours] = await Promise.all([remote, mine].map((s) => settle(() => s.call(api, version, method, s.resolve(params), !!opts.post))));
    if (opts.fails) {
      assert.ok('err' in theirs, `${where}: the NAS accepted it`);
      assert.equal(ours.err, 'This note no longer exists', where);
      continue;
    }
    assert.ok('ok' in theirs, `${where}: the NAS refused: ${theirs.err}`);
    assert.ok('ok' in ours, `${where}: the back end refused: ${ours.err}`);
    if (opts.save) {
      remote.name(opts.save, theirs.ok.object_id);
      mine.name(opts.save, ours.ok.object_id);
    }
    covers(remote.normalize(theirs.ok), mine.normalize(ours.ok), opts, where);
  }

  assert.deepEqual(nas.control.errors().errors, []);
});

test('attaching and removing files answers as the NAS does', async (t) => {
  const nas = await startNas({ seed: 'empty' });
  t.after(() => nas.close());
  const session = await login(nas);
  const store = emptyStore();
  store.notebooks = [{ object_id: 'nb-default', title: '', preset: true }];
  const backend = createBackend(store, (prefix) => `${prefix}1`);

  const params = { title: 'Photos', parent_id: 'nb-default', encrypt: false, commit_msg: CREATED };
  const theirs = await ns(nas, session, 'Note', 3, 'create', params, { post: true });
  const ours = backend.call({ api: 'SYNO.NoteStation.Note', method: 'create', params });

  const ref = Buffer.from('1700000000000harbour.JPG').toString('base64');
  const files = [
    { name: 'harbour.JPG', data: Buffer.alloc(300, 1), ref },
    { name: 'notes.pdf', data: Buffer.alloc(120, 2) },
    { name: 'scan.heic', data: Buffer.alloc(7, 3) },
  ];
  const reply = await upload(nas, session, { objectId: theirs.object_id, ver: theirs.ver, files });
  assert.equal(reply.json?.success, true, JSON.stringify(reply.json));
  const nasUpload = reply.json.data[0];
  const ids = ['fa', 'fb', 'fc'];
  const attached = backend.attach(ours.object_id, files.map((f, i) => ({ fileId: ids[i], name: f.name, size: f.data.length, ...(f.ref ? { ref: f.ref } : {}) })));

  // File ids differ; match them by name.
  const byName = (map) => Object.fromEntries(Object.values(map).map((rec) => [rec.name, rec]));
  assert.deepEqual(byName(attached.attachment), byName(nasUpload.attachment));
  assert.notEqual(attached.ver, ours.ver);
  assert.equal(typeof nasUpload.ver, 'string');

  const nasPdf = Object.keys(nasUpload.attachment).find((k) => nasUpload.attachment[k].name === 'notes.pdf');
  const removeFrom = (fileId) => ({ attachment: [{ action: 'delete', file_id: fileId }], commit_msg: DESKTOP });
  const nasSet = await ns(nas, session, 'Note', 3, 'set', { object_id: theirs.object_id, ...removeFrom(nasPdf) }, { post: true });
  const ourSet = backend.call({ api: 'SYNO.NoteStation.Note', method: 'set', params: { object_id: ours.object_id, ...removeFrom('fb') } });
  assert.deepEqual(Object.keys(ourSet.data[0]).sort(), Object.keys(nasSet.data[0]).filter((k) => k !== 'object_id').sort());
  assert.deepEqual(byName(ourSet.data[0].attachment), byName(nasSet.data[0].attachment));
  assert.deepEqual(Object.keys(byName(ourSet.data[0].attachment)).sort(), ['harbour.JPG', 'scan.heic']);
});
