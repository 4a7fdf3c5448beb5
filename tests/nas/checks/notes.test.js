'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { login, ns, call, withNas } = require('./helpers');
const { encryptNote, decryptNote } = require('../lib/notecrypt');

const W = { post: true };
const MSG = { device: 'desktop' };

test('notes', async (t) => {
  const nas = await withNas(t);
  const s = await login(nas);
  const api = (a, v, m, p, o) => ns(nas, s, a, v, m, p, o);

  await t.test('conflict: ver changes on every write and a stale ver is refused with 1064', async () => {
    const before = await api('Note', 3, 'get', { object_id: 'note-01' });
    const r = await api('Note', 3, 'set', { object_id: 'note-01', title: 'Lisbon', content: '<p>new</p>', brief: 'new', ver: before.ver, check_conflict: true, commit_msg: MSG }, W);
    const ver2 = r.data[0].ver;
    assert.notEqual(ver2, before.ver);
    await assert.rejects(api('Note', 3, 'set', { object_id: 'note-01', content: '<p>lost</p>', ver: before.ver, check_conflict: true, commit_msg: MSG }, W), { code: 1064 });
    const now = await api('Note', 3, 'get', { object_id: 'note-01' });
    assert.equal(now.content, '<p>new</p>', 'a refused write changes nothing');
    assert.equal(now.ver, ver2);
    // Without check_conflict the write is applied whatever the version.
    const moved = await api('Note', 3, 'set', { object_id: 'note-01', parent_id: 'nb-work', commit_msg: MSG }, W);
    assert.notEqual(moved.data[0].ver, ver2);
    await assert.rejects(api('Note', 3, 'set', { object_id: 'note-01', title: 'x', check_conflict: true, commit_msg: MSG }, W), { code: 120 });
  });

  await t.test('create keeps given times; a later write without mtime sets the write time', async () => {
    const c = await api('Note', 3, 'create', { title: 'Kept', parent_id: 'nb-default', encrypt: false, ctime: 1000, mtime: 2000, commit_msg: { device: 'desktop', listable: false } }, W);
    let n = await api('Note', 3, 'get', { object_id: c.object_id });
    assert.deepEqual([n.ctime, n.mtime, n.ver], [1000, 2000, c.ver]);
    await api('Note', 3, 'set', { object_id: c.object_id, content: '<p>x</p>', commit_msg: MSG }, W);
    n = await api('Note', 3, 'get', { object_id: c.object_id });
    assert.equal(n.ctime, 1000);
    assert.ok(Math.abs(n.mtime - Date.now() / 1000) < 5);
    assert.equal(n.brief, 'x');
  });

  await t.test('versions: pages of 50 newest first, get by ver, restore', async () => {
    const pages = [];
    for (let offset = 0; ; offset += 50) {
      const p = await api('Note.Version', 2, 'list', { object_id: 'note-log', offset, limit: 50 });
      pages.push(p);
      if (offset + 50 >= p.total) break;
    }
    assert.deepEqual(pages.map((p) => p.versions.length), [50, 50, 20]);
    const all = pages.flatMap((p) => p.versions);
    assert.equal(pages[0].total, 120);
    assert.equal(new Set(all.map((v) => v.version)).size, 120);
    assert.ok(all.every((v, i) => i === 0 || v.mtime <= all[i - 1].mtime), 'newest first');
    assert.equal(all[119].commit_msg.first_version, true);
    assert.equal(all.filter((v) => v.commit_msg.first_version).length, 1);

    const old = await api('Note', 3, 'get', { object_id: 'note-log', ver: all[119].version });
    assert.equal(old.content, '<p>Entry 1</p>');
    await assert.rejects(api('Note', 3, 'get', { object_id: 'note-log', ver: 'nope' }), { code: 1001 });

    const r = await api('Note.Version', 2, 'restore', { object_id: 'note-log', ver: all[119].version }, W);
    assert.equal(r.brief, 'Entry 1');
    const cur = await api('Note', 3, 'get', { object_id: 'note-log' });
    assert.deepEqual([cur.content, cur.ver], ['<p>Entry 1</p>', r.ver]);
    assert.equal((await api('Note.Version', 2, 'list', { object_id: 'note-log', offset: 0, limit: 50 })).total, 121);
  });

  await t.test('commit_msg is kept with each version', async () => {
    const n = await api('Note', 3, 'get', { object_id: 'note-02' });
    await api('Note', 3, 'set', { object_id: 'note-02', content: '<p>y</p>', ver: n.ver, check_conflict: true, commit_msg: { device: 'desktop', extra: 1 } }, W);
    const v = await api('Note.Version', 2, 'list', { object_id: 'note-02', offset: 0, limit: 50 });
    assert.deepEqual(v.versions[0].commit_msg, { device: 'desktop', extra: 1 });
    assert.equal(v.versions[0].author, 'Alice Moreau');
  });

  await t.test('recycle bin, restore and deletion for good', async () => {
    await api('Note', 3, 'delete', { object_id: 'note-03', recycle: true }, W);
    assert.equal((await api('Note', 3, 'get', { object_id: 'note-03' })).recycle, true);
    await api('Note', 3, 'restore', { object_id: 'note-03' }, W);
    assert.equal((await api('Note', 3, 'get', { object_id: 'note-03' })).recycle, false);

    await api('Note', 3, 'restore', { object_id: 'note-trash-2' }, W);
    const back = await api('Note', 3, 'get', { object_id: 'note-trash-2' });
    assert.deepEqual([back.recycle, back.parent_id], [false, 'nb-default'], 'notebook gone: restored into the default one');

    await api('Note', 3, 'delete', { object_id: 'note-trash-1', recycle: false }, W);
    await assert.rejects(api('Note', 3, 'get', { object_id: 'note-trash-1' }), { code: 1001 });
  });

  await t.test('deleting a notebook moves its notes to the recycle bin', async () => {
    const nb = await api('Notebook', 2, 'create', { title: 'Temp', commit_msg: MSG }, W);
    const c = await api('Note', 3, 'create', { title: 'In temp', parent_id: nb.object_id, encrypt: false, commit_msg: { device: 'desktop', listable: false } }, W);
    await api('Notebook', 2, 'set', { object_id: nb.object_id, title: 'Temporary', commit_msg: MSG }, W);
    await api('Notebook', 2, 'delete', { object_id: nb.object_id }, W);
    assert.equal((await api('Note', 3, 'get', { object_id: c.object_id })).recycle, true);
    await assert.rejects(api('Notebook', 2, 'delete', { object_id: 'nb-default' }, W), { code: 1030 });
  });

  await t.test('tags are renamed and deleted on every note; tag_id follows the title', async () => {
    const tags = async () => Object.fromEntries((await api('Tag', 1, 'list')).tags.map((x) => [x.tag_id, x]));
    const before = (await tags()).recipes.items.sort();
    await api('Tag', 1, 'set', { tag_id: 'recipes', title: 'cooking' }, W);
    const after = await tags();
    assert.equal(after.recipes, undefined);
    assert.deepEqual(after.cooking.items.sort(), before);
    assert.equal(after.cooking.title, 'cooking');
    await api('Tag', 1, 'delete', { tag_id: 'cooking' }, W);
    assert.equal((await tags()).cooking, undefined);
    assert.ok(!(await api('Note', 3, 'get', { object_id: before[0] })).tag.includes('cooking'));
    await assert.rejects(api('Tag', 1, 'delete', { tag_id: 'never-was' }, W), { code: 1001 });
  });

  await t.test('shortcuts', async () => {
    await api('Shortcut', 1, 'set', { object_id: 'note-04' }, W);
    let list = (await api('Shortcut', 1, 'list')).shortcuts;
    assert.deepEqual(list.find((x) => x.id === 'note-04'), { id: 'note-04', category: 'note' });
    assert.ok(list.some((x) => x.category === 'notebook'), 'the seed stars a notebook too');
    await api('Shortcut', 1, 'delete', { object_id: 'note-04' }, W);
    list = (await api('Shortcut', 1, 'list')).shortcuts;
    assert.equal(list.find((x) => x.id === 'note-04'), undefined);
  });

  await t.test('to-dos and sub-tasks', async () => {
    const top = await api('Todo', 2, 'list', { field: { items: true } });
    const trip = top.todos.find((x) => x.object_id === 'todo-trip');
    assert.deepEqual(trip.items.sort(), ['todo-trip-flights', 'todo-trip-hotel']);
    assert.ok(top.todos.every((x) => x.parent_id === ''));
    const subs = await api('Todo', 2, 'list', { filter: { parent_id: 'todo-trip' } });
    assert.deepEqual(subs.todos.map((x) => [x.title, x.done]), [['Flights', true], ['Hotel in Alfama', false]]);
    assert.equal((await api('Todo', 2, 'list', {})).todos[0].items, undefined);

    const made = await api('Todo', 2, 'create', { title: 'Car insurance' }, W);
    assert.deepEqual([made.done, made.due_date, made.priority, made.parent_id], [false, -1, -1, '']);
    const sub = await api('Todo', 2, 'create', { title: 'Compare quotes', parent_id: made.object_id }, W);
    assert.equal(sub.parent_id, made.object_id);

    await api('Todo', 2, 'set', { object_id: [made.object_id], done: true, priority: 300, due_date: 1800000000, comment: 'renewal' }, W);
    await assert.rejects(api('Todo', 2, 'set', { object_id: made.object_id, done: true }, W), { code: 120 });
    await assert.rejects(api('Todo', 2, 'set', { object_id: [made.object_id], priority: 5 }, W), { code: 120 });
    await assert.rejects(api('Todo', 1, 'delete', { object_id: made.object_id }, W), { code: 120 });

    await api('Todo', 1, 'delete', { object_id: [made.object_id] }, W);
    const st = nas.control.state();
    assert.equal(st.todos.find((x) => x.object_id === made.object_id || x.object_id === sub.object_id), undefined, 'sub-tasks go with their to-do');
  });

  await t.test('search with quoted words', async () => {
    const ids = async (keyword) => (await api('FTS', 1, 'search', { keyword, offset: 0, limit: 200 })).matches.map((m) => m.object_id).sort();
    assert.deepEqual(await ids('"sourdough"'), ['note-05']);
    assert.deepEqual(await ids('"SOURDOUGH" "flour"'), ['note-05']);
    assert.deepEqual(await ids('"sourdough" "tomatoes"'), []);
    assert.ok((await ids('"opensesame"')).every((id) => id !== 'note-secret'), 'encrypted text is not searched');
  });

  await t.test('view-only notes refuse writes', async () => {
    const n = await api('Note', 3, 'get', { object_id: 'note-bob-pancakes' });
    assert.equal(n.perm, 'ro');
    assert.equal(n.owner.display_name, 'Bob Lindqvist');
    await assert.rejects(api('Note', 3, 'set', { object_id: n.object_id, content: '<p>x</p>', ver: n.ver, check_conflict: true, commit_msg: MSG }, W), { code: 1010 });
    const rw = await api('Note', 3, 'get', { object_id: 'note-bob-plans' });
    assert.equal(rw.perm, 'rw');
    await api('Note', 3, 'set', { object_id: rw.object_id, content: '<p>ok</p>', ver: rw.ver, check_conflict: true, commit_msg: MSG }, W);
  });
});

test('encrypted notes', async (t) => {
  const nas = await withNas(t);
  const s = await login(nas);
  const api = (a, v, m, p, o) => ns(nas, s, a, v, m, p, o);

  await t.test('the seeded note opens with its password', async () => {
    const n = await api('Note', 3, 'get', { object_id: 'note-secret' });
    assert.deepEqual([n.encrypt, n.brief], [true, '']);
    assert.match(decryptNote(n.content, 'opensesame'), /opensesame/);
    assert.equal(decryptNote(n.content, 'wrong'), null);
  });

  await t.test('tokens are needed to save and expire after their duration', async () => {
    await assert.rejects(api('Note.Encrypt', 1, 'create', { object_id: 'note-secret', password: 'wrong', duration: 120 }, W), { code: 1020 });
    const { token } = await api('Note.Encrypt', 1, 'create', { object_id: 'note-secret', password: 'opensesame', duration: 120 }, W);
    const n = await api('Note', 3, 'get', { object_id: 'note-secret' });
    const body = encryptNote('<p>changed</p>', 'opensesame');
    const save = (extra) => api('Note', 3, 'set', { object_id: n.object_id, title: n.title, content: body, brief: '', ver: n.ver, check_conflict: true, commit_msg: MSG, ...extra }, W);
    await assert.rejects(save({}), { code: 1021 });
    await assert.rejects(save({ token, content: '<p>plain</p>' }), { code: 120 });
    await assert.rejects(save({ token, content: encryptNote('<p>x</p>', 'other') }), { code: 120 });
    await assert.rejects(save({ token, tag: ['x'] }), { code: 120 });
    nas.control.clock({ advance: 121 });
    await assert.rejects(save({ token }), { code: 1021 });
    const fresh = (await api('Note.Encrypt', 1, 'create', { object_id: 'note-secret', password: 'opensesame', duration: 120 }, W)).token;
    await save({ token: fresh });
    assert.equal(decryptNote((await api('Note', 3, 'get', { object_id: 'note-secret' })).content, 'opensesame'), '<p>changed</p>');
  });

  await t.test('creating one checks the body against the password', async () => {
    const base = { title: 'Locked copy', parent_id: 'nb-default', encrypt: true, commit_msg: { device: 'desktop', listable: false } };
    await assert.rejects(api('Note', 3, 'create', { ...base, password: 'pw', content: encryptNote('<p>a</p>', 'other') }, W), { code: 120 });
    await assert.rejects(api('Note', 3, 'create', { ...base, password: 'pw' }, W), { code: 120 });
    const c = await api('Note', 3, 'create', { ...base, password: 'pw', content: encryptNote('<p>a</p>', 'pw') }, W);
    assert.equal((await api('Note', 3, 'get', { object_id: c.object_id })).brief, '');
  });
});

test('sharing', async (t) => {
  const nas = await withNas(t);
  const s = await login(nas);
  const api = (a, v, m, p, o) => ns(nas, s, a, v, m, p, o);

  await t.test('public link, users and groups end up in the acl', async () => {
    await assert.rejects(api('Permission.Public', 1, 'set', { object_id: 'note-06', perm: 'ro' }, W), { code: 1011 });
    await api('Permission', 1, 'set', { object_id: 'note-06', enabled: true }, W);
    await api('Permission.Public', 1, 'set', { object_id: 'note-06', perm: 'ro' }, W);
    await api('Permission.User', 1, 'set', { object_id: 'note-06', username: 'bob', perm: 'rw' }, W);
    await api('Permission.Group', 1, 'set', { object_id: 'note-06', groupname: 'family', perm: 'ro' }, W);
    let acl = (await api('Note', 3, 'get', { object_id: 'note-06' })).acl;
    assert.deepEqual(acl, {
      enabled: true, public: { perm: 'ro' },
      dsm_user: { 1027: { name: 'bob', perm: 'rw' } }, dsm_group: { 65540: { name: 'family', perm: 'ro' } },
    });
    await assert.rejects(api('Permission.User', 1, 'delete', { object_id: 'note-06', username: 'bob', uid: '1027' }, W), { code: 120 });
    await api('Permission.User', 1, 'delete', { object_id: 'note-06', username: 'bob', uid: 1027 }, W);
    await api('Permission.Group', 1, 'delete', { object_id: 'note-06', groupname: 'family', gid: 65540 }, W);
    await api('Permission.Public', 1, 'delete', { object_id: 'note-06' }, W);
    acl = (await api('Note', 3, 'get', { object_id: 'note-06' })).acl;
    assert.deepEqual(acl, { enabled: true, dsm_user: {}, dsm_group: {} });

    const link = await api('Shard.Link', 1, 'get', { object_id: 'note-06', mode: 'public' });
    assert.ok(link.url.startsWith(nas.url + '/ns/sharing/'));
    const who = (await api('Share.Priv', 2, 'list')).list;
    assert.deepEqual(who.map((x) => `${x.type}:${x.name}`).sort(), ['group:family', 'group:team', 'user:bob', 'user:carol']);
  });

  await t.test('a NAS that does not allow sharing answers 105', async () => {
    nas.control.config({ sharingDisabled: true });
    for (const [a, v, m, p, post] of [
      ['Share.Priv', 2, 'list', {}, false],
      ['Permission', 1, 'set', { object_id: 'note-06', enabled: true }, true],
      ['Shard.Link', 1, 'get', { object_id: 'note-06', mode: 'public' }, false],
    ]) {
      const r = await call(nas, s, a, v, m, p, { post });
      assert.equal(r.json.error.code, 105, a);
    }
    nas.control.config({ sharingDisabled: false });
  });
});
