// The offline copy and refreshing: showing the copy, going live, one refresh at
// a time, lists fetched across a write, account switches, notes from the copy,
// and the space figures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { openFake, useAccount, note } from './fake-nas.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const ACCOUNT = {
  books: [{ object_id: 'b1', title: '', preset: true }, { object_id: 'b2', title: 'Work' }],
  notes: [note('a', { ver: 'v1', mtime: 3 }), note('b', { ver: 'v1', mtime: 2, parent_id: 'b2' })],
  shortcuts: [{ id: 'a', category: 'note' }, { id: 'b2', category: 'notebook' }],
  tags: [{ title: 'zeta', items: ['a'] }, { title: 'Alpha', items: ['b'] }],
  todos: [{ object_id: 't1', title: 'x', items: ['s1'] }],
};

/** Puts lists on the fake NAS and, optionally, an offline copy in its cache. */
async function seed(page, nas, cache = {}) {
  await page.evaluate(({ nas, cache }) => {
    Object.assign(window.__fake, structuredClone(nas));
    for (const [name, value] of Object.entries(cache)) window.__fake.cache.set(name, JSON.stringify(value));
  }, { nas, cache });
}

const ids = (page) => page.evaluate(async () => (await import('./state.js')).state.notes.map((n) => n.object_id));
const statusText = (page) => page.textContent('#status');
const settle = (page, ms = 50) => page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), ms);

test('showing the copy clears the last account and draws the stored lists, drafts and offline choice', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, {}, {
    index: { notes: [note('x'), note('y', { pending: true })], books: [{ object_id: 'b1', title: '' }], favorites: ['x'], presetBook: 'b1', tags: [], todos: [] },
    drafts: ['y'],
    'offline-books': ['b1'],
  });
  const result = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { showCached } = await import('./offline.js');
    state.notes = [{ object_id: 'old' }];
    state.current = { object_id: 'old', content: '' };
    state.navKey = 'bin';
    state.searchIds = new Set(['old']);
    document.getElementById('search').value = 'old';
    const shown = await showCached();
    const first = {
      shown, ids: state.notes.map((n) => n.object_id), navKey: state.navKey, current: state.current,
      search: document.getElementById('search').value, searchIds: state.searchIds,
      unsent: [...state.unsent], favorites: [...state.favorites], rows: document.querySelectorAll('#notes .note-row').length,
    };
    window.__fake.cache.clear();
    const none = await showCached();
    return { first, none, after: state.notes.length };
  });
  assert.deepEqual(result.first, {
    shown: true, ids: ['x', 'y'], navKey: 'all', current: null, search: '', searchIds: null,
    unsent: ['y'], favorites: ['x'], rows: 2,
  });
  assert.equal(result.none, false);
  assert.equal(result.after, 0);
  await page.close();
});

test('going live fetches every list once, keeps pending notes with drafts, and stores the list after 800 ms', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, ACCOUNT);
  const result = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { goLive, applyIndex } = await import('./offline.js');
    const fake = window.__fake;
    // New notes not on the NAS yet stay first while they have a draft or are open.
    state.notes = [
      { object_id: 'p-draft', title: 'Mine', pending: true },
      { object_id: 'p-blank', title: '', pending: true },
      { object_id: 'p-open', title: '', pending: true },
      { object_id: 'a', title: 'stale' },
    ];
    state.unsent = new Set(['p-draft']);
    state.current = { object_id: 'p-open', pending: true, content: '' };
    applyIndex({ notes: [{ object_id: 'a' }, { object_id: 'p-draft' }], books: [], favorites: [], presetBook: null, tags: [], todos: [] });
    const kept = state.notes.map((n) => n.object_id);
    state.current = null;
    state.unsent = new Set();
    state.notes = [];
    await goLive(true);
    const calls = fake.log.map((e) => [e.key, JSON.stringify(e.params)]);
    const stored = fake.cache.has('index');
    // The list is written a little later: wait for that write (or give up after 5 s).
    const listed = () => JSON.parse(fake.cache.get('index') ?? '{"notes":[]}').notes.some((n) => n.object_id === 'b');
    for (let i = 0; i < 250 && !listed(); i++) await new Promise((r) => setTimeout(r, 20));
    return {
      kept,
      ids: state.notes.map((n) => n.object_id),
      favorites: [...state.favorites],
      preset: state.presetBook,
      tags: state.tags.map((t) => t.title),
      subs: state.todos[0].subs,
      calls,
      storedAtOnce: stored,
      stored: JSON.parse(fake.cache.get('index')).notes.map((n) => n.object_id),
      online: state.online,
      status: document.getElementById('status').textContent,
    };
  });
  assert.deepEqual(result.kept, ['p-draft', 'p-open', 'a']);
  assert.deepEqual(result.ids, ['a', 'b']);
  assert.deepEqual(result.favorites, ['a']);
  assert.equal(result.preset, 'b1');
  assert.deepEqual(result.tags, ['Alpha', 'zeta']);
  assert.deepEqual(result.subs, []);
  assert.deepEqual(result.calls.sort(), [
    ['Note.list', JSON.stringify({ offset: 0, limit: 10000, field: { attachment: true } })],
    ['Notebook.list', '{}'],
    ['Shortcut.list', '{}'],
    ['Tag.list', '{}'],
    ['Todo.list', JSON.stringify({ field: { items: true } })],
    ['Todo.list', JSON.stringify({ filter: { parent_id: 't1' } })],
  ].sort());
  assert.equal(result.storedAtOnce, false, 'the copy is written after a pause, not at once');
  assert.deepEqual(result.stored, ['a', 'b']);
  assert.equal(result.online, true);
  assert.equal(result.status, '');
  await page.close();
});

test('a failed list fetch keeps the copy with the offline note; without a copy it shows the error', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, ACCOUNT, { index: { notes: [note('kept')], books: [], favorites: [], presetBook: null, tags: [], todos: [] } });
  await page.evaluate(() => {
    window.__fake.fail['Note.list'] = 'Could not reach the NAS: timed out';
    window.__fake.fail['Tag.list'] = 'DSM error 1001';
  });
  await page.evaluate(async () => (await import('./offline.js')).load());
  assert.deepEqual(await ids(page), ['kept']);
  assert.equal(await statusText(page),
    'Not syncing: you can still write. Changes are kept on this device and sent when your NAS can be reached.');
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.syncError), "Can't reach your NAS");

  await page.evaluate(() => window.__fake.cache.clear());
  await page.evaluate(async () => (await import('./offline.js')).load());
  assert.equal(await statusText(page), 'Could not load notes');

  // A tag list that fails counts as no tags; the notes still arrive.
  await page.evaluate(() => { delete window.__fake.fail['Note.list']; });
  await page.evaluate(async () => (await import('./offline.js')).goLive(false));
  assert.deepEqual(await ids(page), ['a', 'b']);
  await page.close();
});

test('refreshing: one at a time, focus at most every 30 s, forced refreshes queue behind the running one', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, ACCOUNT);
  // The 30 s rule reads the clock: let the test move it.
  await page.evaluate(() => {
    const real = Date.now;
    window.__skew = 0;
    Date.now = () => real() + window.__skew;
  });
  const lists = () => page.evaluate(() => window.__fake.count('Note.list'));

  await page.evaluate(async () => {
    window.__fake.hold('Note.list');
    const { refreshIndex } = await import('./offline.js');
    window.__runs = [refreshIndex(), refreshIndex(), refreshIndex(true), refreshIndex(true)];
    window.dispatchEvent(new Event('focus'));
  });
  await settle(page);
  assert.equal(await lists(), 1, 'one list fetch while one is running');
  await page.evaluate(async () => {
    window.__fake.release('Note.list');
    await Promise.all(window.__runs);
  });
  assert.equal(await lists(), 2, 'the forced ones ran once more, together, after the first');

  // Within 30 s focusing the window fetches nothing; after it, once.
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await settle(page);
  assert.equal(await lists(), 2);
  await page.evaluate(() => { window.__skew += 31000; });
  await page.evaluate(() => { window.dispatchEvent(new Event('focus')); window.dispatchEvent(new Event('focus')); });
  await settle(page);
  assert.equal(await lists(), 3);

  // The refresh button: a forced refresh that says how it went.
  await page.click('#refresh');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Up to date');
  assert.equal(await lists(), 4);
  await page.evaluate(() => { window.__fake.fail['Note.list'] = 'Could not reach the NAS: Connection refused'; });
  await page.click('#refresh');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Not syncing'));
  assert.equal(await statusText(page), "Not syncing: Can't reach your NAS. Accounts has Sign in again.");
  await page.close();
});

test('a list fetched across a write is dropped and fetched again: a deleted note does not come back', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, ACCOUNT);
  await page.evaluate(async () => (await import('./offline.js')).goLive(false));
  const result = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { ns } = await import('./rpc.js');
    const { refreshIndex } = await import('./offline.js');
    const fake = window.__fake;
    fake.log = [];
    fake.hold('Note.list');
    const run = refreshIndex(true);
    await new Promise((r) => setTimeout(r, 20));
    // Moving "a" to the bin goes out while the list is on its way.
    await ns('Note', 3, 'delete', { object_id: 'a', recycle: true }, true);
    state.notes.find((n) => n.object_id === 'a').recycle = true;
    fake.release('Note.list');
    await run;
    return {
      lists: fake.count('Note.list'),
      recycle: state.notes.find((n) => n.object_id === 'a').recycle,
      shown: state.shownNotes.map((n) => n.object_id),
    };
  });
  assert.equal(result.lists, 2, 'the stale list was fetched again');
  assert.equal(result.recycle, true);
  assert.deepEqual(result.shown, ['b']);
  await page.close();
});

test('switching accounts while the first account\'s list is slow puts nothing of it into the second', async () => {
  const page = await openFake(browser, server.url);
  const index = (list) => ({ notes: list, books: [{ object_id: 'b1', title: '' }], favorites: [], presetBook: 'b1', tags: [], todos: [] });
  await page.evaluate(({ a, b, ia, ib }) => {
    const fake = window.__fake;
    fake.accounts = { alice: a, bob: b };
    fake.caches = {
      alice: new Map([['index', JSON.stringify(ia)]]),
      bob: new Map([['index', JSON.stringify(ib)]]),
    };
  }, {
    a: { books: [{ object_id: 'b1', title: '' }], notes: [note('alice-1'), note('alice-2')] },
    b: { books: [{ object_id: 'b1', title: '' }], notes: [note('bob-1'), note('bob-live')] },
    ia: index([note('alice-1')]),
    ib: index([note('bob-1')]),
  });
  const result = await page.evaluate(async () => {
    const fake = window.__fake;
    const { signIn } = await import('./signin.js');
    const { state } = await import('./state.js');
    const alice = { url: 'nas.test', user: 'alice', insecure: false };
    const bob = { url: 'nas.test', user: 'bob', insecure: false };
    fake.hold('Note.list');
    await signIn(alice);
    await new Promise((r) => setTimeout(r, 50));
    const aliceShown = state.notes.map((n) => n.object_id);
    await signIn(bob);
    await new Promise((r) => setTimeout(r, 50));
    fake.release('Note.list');
    // Alice's late reply was released before bob's: once bob's list is in his
    // copy, whatever alice's reply would have done is done too.
    const bobWritten = () => fake.caches.bob.get('index')?.includes('bob-live');
    for (let i = 0; i < 250 && !bobWritten(); i++) await new Promise((r) => setTimeout(r, 20));
    return {
      aliceShown,
      shown: state.notes.map((n) => n.object_id),
      account: state.account.user,
      bobCopy: JSON.parse(fake.caches.bob.get('index')).notes.map((n) => n.object_id),
      aliceCopy: JSON.parse(fake.caches.alice.get('index')).notes.map((n) => n.object_id),
      lists: fake.log.filter((e) => e.key === 'Note.list').map((e) => e.user),
    };
  });
  assert.deepEqual(result.aliceShown, ['alice-1'], 'alice\'s copy showed while her list was on its way');
  assert.deepEqual(result.lists, ['alice', 'bob']);
  assert.equal(result.account, 'bob');
  assert.deepEqual(result.shown, ['bob-1', 'bob-live']);
  assert.deepEqual(result.bobCopy, ['bob-1', 'bob-live']);
  assert.deepEqual(result.aliceCopy, ['alice-1'], 'alice\'s copy is untouched by the late reply');
  await page.close();
});

test('a note opens from the copy when its version is current, from the NAS otherwise, and from the copy when the NAS fails', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, {
    notes: [note('same', { ver: 'v1' }), note('newer', { ver: 'v2' }), note('lost', { ver: 'v3' }), note('none', { ver: 'v1' })],
    contents: { newer: '<p>fresh</p>' },
  }, {
    'note:same': { ...note('same', { ver: 'v1' }), content: '<p>kept</p>' },
    'note:newer': { ...note('newer', { ver: 'v1' }), content: '<p>old</p>' },
    'note:lost': { ...note('lost', { ver: 'v2' }), content: '<p>old copy</p>' },
  });
  const result = await page.evaluate(async () => {
    const fake = window.__fake;
    const { fetchNote, goLive, cacheNote } = await import('./offline.js');
    await goLive(false);
    fake.log = [];
    const { state } = await import('./state.js');
    const entry = (id) => state.notes.find((n) => n.object_id === id);
    const same = await fetchNote(entry('same'));
    const gets1 = fake.count('Note.get');
    const newer = await fetchNote(entry('newer'));
    const stored = JSON.parse(fake.cache.get('note:newer'));
    fake.fail['Note.get'] = 'Could not reach the NAS: timed out';
    const lost = await fetchNote(entry('lost'));
    const none = await fetchNote(entry('none')).then(() => 'resolved', (e) => String(e));
    const pending = await fetchNote({ object_id: 'p1', title: 'T', pending: true });
    await cacheNote({ ...entry('same'), content: 'c', password: 'pw', token: 'tk', unlocked: true, shownHtml: 'h', shownTitle: 't', offline: true });
    return {
      same: same.content, gets1, newer: newer.content, stored: stored.content,
      lost: [lost.content, lost.offline], none, pending: [pending.content, pending.title],
      cachedKeys: Object.keys(JSON.parse(fake.cache.get('note:same'))).sort(),
    };
  });
  assert.deepEqual(result, {
    same: '<p>kept</p>', gets1: 0, newer: '<p>fresh</p>', stored: '<p>fresh</p>',
    lost: ['<p>old copy</p>', true], none: 'Could not reach the NAS: timed out', pending: ['', 'T'],
    cachedKeys: ['brief', 'content', 'ctime', 'mtime', 'object_id', 'parent_id', 'tag', 'title', 'ver'],
  });
  await page.close();
});

test('Settings: space figures, the disk bar, the offline chooser and removing the copy', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, {
    books: [{ object_id: 'b1', title: '' }, { object_id: 'sb', title: 'Plans', perm: 'rw', owner: {} }],
    notes: [note('a'), note('b'), note('c', { recycle: true }), note('d', { parent_id: 'sb' })],
    shortcuts: [{ id: 'd', category: 'note' }],
  });
  const result = await page.evaluate(async () => {
    const fake = window.__fake;
    const { goLive, showCacheInfo, showOfflineBooks } = await import('./offline.js');
    const { state } = await import('./state.js');
    await goLive(false);
    const out = {};
    const figures = async (size, disk) => {
      fake.size = size;
      fake.disk = disk;
      await showCacheInfo();
      return [document.getElementById('cache-info').textContent, document.getElementById('disk-bar').hidden,
        document.getElementById('disk-text').textContent];
    };
    out.none = (await figures(0, null)).slice(0, 2);
    out.small = (await figures(300 * 1024, null)).slice(0, 2);
    out.big = await figures(5 * 1024 * 1024, [5e10, 1e11]);
    out.share = await figures(2e9, [3e9, 1e10]);
    out.widths = ['disk-other', 'disk-ours', 'disk-free'].map((id) => document.getElementById(id).style.width);
    showOfflineBooks();
    const rows = () => [...document.querySelectorAll('#offline-books label')].map((l) => [l.children[1].textContent, l.children[2].textContent, l.children[0].checked]);
    out.rows = rows();
    document.querySelector('#offline-books input').click();
    await new Promise((r) => setTimeout(r, 100));
    out.stored = JSON.parse(fake.cache.get('offline-books'));
    out.afterTick = document.getElementById('status').textContent;
    out.fetched = fake.log.filter((e) => e.key === 'Note.get').map((e) => e.params.object_id);
    state.unsent = new Set(['a']);
    document.getElementById('cache-clear').click();
    await new Promise((r) => setTimeout(r, 50));
    out.refused = [document.getElementById('status').textContent, fake.cache.size > 0];
    state.unsent = new Set();
    document.getElementById('cache-clear').click();
    await new Promise((r) => setTimeout(r, 50));
    out.cleared = [fake.cache.size, rows().map((r) => r[2])];
    return out;
  });
  assert.deepEqual(result.none, ['Nothing stored on this device yet.', true]);
  assert.deepEqual(result.small, ['Stored on this device: 300 KB', true]);
  assert.deepEqual(result.big, ['Stored on this device: 5.0 MB', false, '50.0 GB free of 100 GB · Quillhaven uses under 0.1% of this disk']);
  assert.deepEqual(result.share, ['Stored on this device: 1907.3 MB', false, '3.0 GB free of 10.0 GB · Quillhaven uses 20.0% of this disk']);
  assert.deepEqual(result.widths, ['50%', '20%', '30%']);
  assert.deepEqual(result.rows, [
    ['Favorites', '1 note', false], ['Default notebook', '2 notes', false], ['Plans (shared)', '1 note', false],
  ]);
  assert.deepEqual(result.stored, ['favorites']);
  assert.equal(result.afterTick, '“Favorites” is available offline');
  assert.deepEqual(result.fetched, ['d']);
  assert.deepEqual(result.refused, ['Not removed: edits made offline are still waiting to be sent. Connect to your NAS first.', true]);
  assert.deepEqual(result.cleared, [0, [false, false, false]]);
  await page.close();
});

test('a refresh reopens the open note when it changed elsewhere, but not a note opened from the copy', async () => {
  const page = await openFake(browser, server.url);
  await useAccount(page);
  await seed(page, ACCOUNT);
  const result = await page.evaluate(async () => {
    const fake = window.__fake;
    const { goLive, refreshIndex } = await import('./offline.js');
    const { openNote } = await import('./editor.js');
    const { state } = await import('./state.js');
    await goLive(false);
    await openNote(state.notes.find((n) => n.object_id === 'a'));
    fake.notes.find((n) => n.object_id === 'a').ver = 'v9';
    fake.contents = { a: '<p>changed elsewhere</p>' };
    await refreshIndex(true);
    await new Promise((r) => setTimeout(r, 200));
    const reopened = state.current?.ver;
    state.current.offline = true;
    fake.notes.find((n) => n.object_id === 'a').ver = 'v10';
    fake.log = [];
    await refreshIndex(true);
    await new Promise((r) => setTimeout(r, 200));
    return { reopened, content: state.current?.content, offlineGets: fake.count('Note.get'), ver: state.current?.ver };
  });
  assert.deepEqual(result, { reopened: 'v9', content: '<p>changed elsewhere</p>', offlineGets: 0, ver: 'v9' });
  await page.close();
});
