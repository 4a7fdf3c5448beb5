// What the in-memory back end and the demo do beyond what the NAS comparison
// covers: their own rules (versions, previews, favourites, sharing records),
// and the demo's sample account, passwords and pictures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBackend, emptyStore, briefOf, decodedSize, nextVer } from '../../ui/backend.js';
import { demo, DEMO_PASSWORD } from '../../ui/demo.js';

function fresh() {
  const store = emptyStore();
  let n = 0;
  const backend = createBackend(store, (prefix) => `${prefix}${++n}`);
  const call = (api, method, params) => backend.call({ api: `SYNO.NoteStation.${api}`, method, params });
  return { store, backend, call };
}

test('versions, previews and unknown calls', () => {
  for (const [ver, next] of [['v1', 'v2'], ['v9', 'v10'], ['v41abc', 'v42'], ['x', 'v1'], ['', 'v1'], [undefined, 'v1']]) {
    assert.equal(nextVer(ver), next, `after ${ver}`);
  }
  assert.equal(briefOf('<p>Tea&nbsp;&amp;<b>cake</b></p>\n\n<p>  later </p>'), 'Tea &amp; cake later');
  assert.equal(briefOf(`<p>${'é'.repeat(300)}</p>`).length, 200);
  // Attached files are sized by their bytes, not by their base64 text.
  for (const bytes of [0, 1, 2, 3, 10, 1000]) {
    assert.equal(decodedSize(Buffer.alloc(bytes, 7).toString('base64')), bytes, `${bytes} bytes`);
  }

  const { call } = fresh();
  assert.throws(() => call('Note.Version', 'list', { object_id: 'n1' }), (e) => e === 'Note.Version is not available here');
  assert.throws(() => call('Note', 'download', {}), (e) => e === 'Note is not available here');
  assert.throws(() => call('Note', 'constructor', {}), (e) => e === 'Note is not available here');
});

test('new notes come first, notebooks last; an encrypted note has no preview', () => {
  const { store, call } = fresh();
  const a = call('Note', 'create', { title: 'A', parent_id: 'local-default', encrypt: false, content: '<p>one</p>' });
  const b = call('Note', 'create', { title: 'B', parent_id: 'local-default', encrypt: 1, content: 'U2FsdGVk' });
  assert.deepEqual(store.notes.map((n) => n.object_id), [b.object_id, a.object_id]);
  assert.deepEqual([store.notes[1].brief, store.notes[0].brief, store.notes[0].encrypt], ['one', '', true]);
  assert.deepEqual(Object.keys(store.notes[0]), [
    'object_id', 'title', 'parent_id', 'encrypt', 'recycle', 'ver', 'ctime', 'mtime', 'content', 'brief', 'attachment', 'tag']);
  call('Notebook', 'create', { title: 'Work' });
  assert.deepEqual(store.notebooks.map((x) => x.title), ['', 'Work']);

  // Answers are copies: changing one never changes the store.
  call('Note', 'get', { object_id: a.object_id }).title = 'changed';
  call('Note', 'list', {}).notes[0].tag.push('changed');
  assert.equal(store.notes[1].title, 'A');
  assert.deepEqual(store.notes[0].tag, []);
});

test('the note list comes in pages, as the interface asks for them', () => {
  const { call } = fresh();
  for (let i = 0; i < 5; i++) call('Note', 'create', { title: `N${i}`, parent_id: 'local-default', encrypt: false, content: '<p>text</p>' });
  const titles = (params) => call('Note', 'list', params).notes.map((n) => n.title);
  const cases = [
    [{}, ['N4', 'N3', 'N2', 'N1', 'N0']],
    [{ offset: 0, limit: 2 }, ['N4', 'N3']],
    [{ offset: 2, limit: 2 }, ['N2', 'N1']],
    [{ offset: 4, limit: 2 }, ['N0']],
    [{ offset: 5, limit: 2 }, []],
    [{ offset: 0, limit: 10000, field: { attachment: true } }, ['N4', 'N3', 'N2', 'N1', 'N0']],
  ];
  for (const [params, expected] of cases) assert.deepEqual(titles(params), expected, JSON.stringify(params));
  assert.ok(call('Note', 'list', {}).notes.every((n) => !('content' in n)));
});

test('a note sent to the recycle bin or deleted is no longer a favourite', () => {
  const { call } = fresh();
  const ids = ['A', 'B'].map((title) => call('Note', 'create', { title, parent_id: 'local-default', encrypt: false }).object_id);
  for (const id of ids) call('Shortcut', 'set', { object_id: id });
  call('Note', 'delete', { object_id: ids[0], recycle: true });
  call('Note', 'delete', { object_id: ids[1], recycle: false });
  assert.deepEqual(call('Shortcut', 'list', {}).shortcuts, []);
  // Deleting for good a note that is already gone is no error.
  assert.deepEqual(call('Note', 'delete', { object_id: ids[1], recycle: false }), {});
});

test('sharing records are kept by user and group name', () => {
  const { store, call } = fresh();
  const { object_id } = call('Note', 'create', { title: 'Plan', parent_id: 'local-default', encrypt: false });
  call('Permission.User', 'set', { object_id, username: 'sam', perm: 'rw' });
  call('Permission.Group', 'set', { object_id, groupname: 'family', perm: 'ro' });
  call('Permission.Public', 'set', { object_id, perm: 'ro' });
  assert.deepEqual(store.notes[0].acl, {
    enabled: true, dsm_user: { sam: { name: 'sam', perm: 'rw' } }, dsm_group: { family: { name: 'family', perm: 'ro' } }, public: { perm: 'ro' },
  });
  call('Permission.User', 'delete', { object_id, username: 'sam', uid: null });
  call('Permission.Group', 'delete', { object_id, groupname: 'family', gid: null });
  call('Permission.Public', 'delete', { object_id });
  assert.deepEqual(store.notes[0].acl, { enabled: true, dsm_user: {}, dsm_group: {} });
  assert.match(call('Shard.Link', 'get', { object_id, mode: 'public' }).url, new RegExp(`/ns/sharing/${object_id}$`));
});

test('attach records photos and files and moves the version on', () => {
  const { call, backend } = fresh();
  const { object_id } = call('Note', 'create', { title: 'Trip', parent_id: 'local-default', encrypt: false });
  const result = backend.attach(object_id, [
    { fileId: 'f1', name: 'IMG.JPEG', size: 12, ref: 'cmVm' },
    { fileId: 'f2', name: 'photo.webp.pdf', size: 3 },
    { fileId: 'f3', name: 'pixel.gif', size: 1, c: '#7c5cff' },
  ]);
  assert.deepEqual(result, {
    ver: 'v2',
    attachment: {
      f1: { name: 'IMG.JPEG', type: 'image', size: 12, ref: 'cmVm' },
      f2: { name: 'photo.webp.pdf', type: 'binary', size: 3 },
      f3: { name: 'pixel.gif', type: 'image', size: 1, c: '#7c5cff' },
    },
  });
  assert.throws(() => backend.attach('gone', []), (e) => e === 'This note no longer exists');
});

test('the demo: sample account, ids, passwords, pictures, and nothing saved', async () => {
  const api = (method, params = {}, name = 'Note') => demo('api', { api: `SYNO.NoteStation.${name}`, version: 3, method, params });

  const { notebooks } = await api('list', {}, 'Notebook');
  assert.deepEqual(notebooks.map((b) => b.title), ['Notes', 'Travel', 'Recipes', 'Work', 'Family']);
  assert.equal(notebooks.filter((b) => b.preset).length, 1);
  assert.equal(notebooks[4].perm, 'ro');
  const { notes } = await api('list', { offset: 0, limit: 10000, field: { attachment: true } });
  assert.deepEqual(notes.map((n) => n.object_id), ['d1', 'd2', 'd3', 'd4', 'd5', 'd6', 'd7']);
  assert.ok(notes.every((n) => n.ver === 'v1' && !('ctime' in n) && !('content' in n)));
  assert.ok(notes.every((n, i) => i === 0 || n.mtime < notes[i - 1].mtime));
  assert.deepEqual(notes.filter((n) => n.recycle).map((n) => n.object_id), ['d7']);
  assert.deepEqual((await api('list', {}, 'Shortcut')).shortcuts, [{ id: 'd1', category: 'note' }]);
  const { todos } = await api('list', { field: { items: true } }, 'Todo');
  assert.equal(todos.length, 4);
  assert.equal(todos[0].items.length, 2);

  // The first note made in the demo is nx1, listed first; ids share one counter.
  const made = await api('create', { title: 'Mine', parent_id: 'demo-notes', encrypt: false, commit_msg: { device: 'desktop', listable: false } });
  assert.equal(made.object_id, 'nx1');
  assert.equal((await api('create', { title: 'Ideas' }, 'Notebook')).object_id, 'bx2');
  assert.equal((await api('list')).notes[0].object_id, 'nx1');
  await assert.rejects(api('list', { object_id: 'd1', offset: 0, limit: 50 }, 'Note.Version'), (e) => e === 'Note.Version is not available here');

  const locked = await api('get', { object_id: 'd5' });
  assert.equal(locked.encrypt, true);
  assert.equal(locked.brief, '');
  await assert.rejects(demo('decrypt', { content: locked.content, password: 'guess' }), (e) => e === 'Wrong password');
  assert.match(await demo('decrypt', { content: locked.content, password: DEMO_PASSWORD }), new RegExp(`password is <b>${DEMO_PASSWORD}</b>`));
  // The stored form, checked against Node's own UTF-8 and Base64 rather than the demo's encoder.
  const html = '<p>Grüße, 東京 ✓</p>';
  const stored = `DEMO:${Buffer.from(html, 'utf8').toString('base64')}`;
  assert.equal(stored, 'DEMO:PHA+R3LDvMOfZSwg5p2x5LqsIOKckzwvcD4=');
  assert.equal(await demo('encrypt', { html, password: 'any' }), stored);
  assert.equal(await demo('decrypt', { content: stored, password: DEMO_PASSWORD }), html);

  // Pictures in the attachment's colour, slate grey for a name the note does not have.
  const travel = await api('get', { object_id: 'd2' });
  const [first] = Object.values(travel.attachment);
  const picture = await demo('attachment', { objectId: 'd2', fileId: 'x', name: first.name, save: false, thumb: true, folder: null });
  assert.ok(picture.startsWith('data:image/svg+xml;utf8,'));
  const svg = decodeURIComponent(picture.slice('data:image/svg+xml;utf8,'.length));
  assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="600" height="400"/);
  assert.ok(svg.includes(`fill="${first.c}"`));
  assert.match(svg, /<circle cx="300" cy="170" r="80" fill="#ffffff" fill-opacity="0\.45"\/>/);
  const other = decodeURIComponent(await demo('attachment', { objectId: 'd2', name: 'nope.jpg', save: false }));
  assert.ok(other.includes('fill="#64748b"'));
  await assert.rejects(demo('attachment', { objectId: 'd2', fileId: 'x', name: first.name, save: true }),
    (e) => e === 'Saving files is not available in the demo');

  // Attached files: size from the base64 length, the demo's violet.
  const att = await demo('attach', { objectId: 'nx1', ver: 'v1', token: null, files: [{ name: 'a.png', data: 'AAAAAAAAAAAAAAAA' }] });
  const [file] = Object.values(att.attachment);
  assert.deepEqual({ ...file }, { name: 'a.png', type: 'image', size: 12, c: '#7c5cff' });
  assert.match(Object.keys(att.attachment)[0], /^u\d+0$/);

  // Nothing of the account's own reaches anywhere.
  for (const cmd of ['cache_get', 'cache_put', 'login', 'use_account', 'disk_space', 'accounts_load']) {
    assert.equal(await demo(cmd, {}), null, cmd);
  }
  assert.equal(await demo('cache_size', {}), 0);
  // A link is not the account's: it goes to the native side, which opens the browser.
  const sent = [];
  globalThis.webkit = { messageHandlers: { qh: { postMessage: async (text) => { sent.push(JSON.parse(text)); return '{"ok":null}'; } } } };
  try {
    assert.equal(await demo('open_url', { url: 'https://quillhaven.app/donate' }), null);
  } finally {
    delete globalThis.webkit;
  }
  assert.deepEqual(sent, [{ cmd: 'open_url', args: { url: 'https://quillhaven.app/donate' } }]);
});
