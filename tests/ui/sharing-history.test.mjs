// The share dialog and version history, against the in-page Note Station.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { serveUi, launchBrowser, waitInPage } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS, nsCalls, statusText } from './signed-in.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const SHARED_ACL = {
  enabled: true,
  public: { perm: 'ro' },
  dsm_user: { 1027: { name: 'bob', perm: 'rw' } },
  dsm_group: { 65540: { name: 'family', perm: 'ro' } },
};
const PRINCIPALS = [
  { name: 'ALICE', type: 'user', id: 1026 }, { name: 'bob', type: 'user', id: 1027 },
  { name: 'carol', type: 'user', id: 1028 }, { name: 'team: core', type: 'group', id: 65541 },
];

async function open(t, seed, handlers = {}) {
  const page = await openSignedIn(browser, server.url, {
    seed: { notebooks: NOTEBOOKS, principals: PRINCIPALS, ...seed },
    handlers: { encrypt: (a) => `ENC(${a.password}):${a.html}`, ...handlers },
  });
  t.after(() => page.close());
  return page;
}

async function openNoteRow(page, id) {
  await page.click(`#notes .list-row[data-id="${id}"] .note-row, #notes .note-row[data-id="${id}"]`);
  await waitInPage(page, (nid) => import('./state.js').then((m) => m.state.current?.object_id === nid && m.state.current.shownHtml !== undefined), id);
}

test('the share dialog shows the link, the people and the picker without the signed-in user', async (t) => {
  const page = await open(t, { notes: [note('s', { title: 'Plans', acl: SHARED_ACL })] });
  await openNoteRow(page, 's');
  await page.click('#share');
  assert.equal(await page.textContent('#share-title'), 'Share “Plans”');
  assert.equal(await page.isChecked('#share-public'), true);
  await page.waitForFunction(() => !document.getElementById('share-link-row').hidden);
  assert.equal(await page.inputValue('#share-link'), 'https://nas.example.com/ns/sharing/s');
  assert.equal(await page.textContent('#share-hint'), 'Anyone who has this link can read the note, but not change it.');
  assert.deepEqual(await page.$$eval('#share-people .share-person span', (s) => s.map((x) => x.textContent)),
    ['bob, can edit', 'family (group), can view']);
  await page.waitForFunction(() => document.getElementById('share-who').options.length > 0);
  assert.deepEqual(await page.$$eval('#share-who option', (os) => os.map((o) => [o.value, o.textContent])),
    [['user:bob', 'bob'], ['user:carol', 'carol'], ['group:team: core', 'team: core (group)']]);

  const hints = await page.evaluate(async () => {
    const { linkHint } = await import('./sharing.js');
    return ['https://192.168.1.20:5001/x', 'https://nas:5001/x', 'https://box.local/x', 'https://172.20.0.1/x',
      'https://100.100.1.1/x', 'https://172.32.0.1/x', 'https://notes.example.com/x']
      .map((u) => linkHint(u, false).startsWith('This address only works on your own network'));
  });
  assert.deepEqual(hints, [true, true, true, true, true, false, false]);
});

test('adding and removing people turns sharing on first, sends names and numeric ids, and reads the access list back', async (t) => {
  const page = await open(t, { notes: [note('s', { title: 'Plans', acl: SHARED_ACL })] });
  await openNoteRow(page, 's');
  await page.evaluate(() => { window.__ns.log = []; });
  await page.click('#share');
  await page.waitForFunction(() => document.getElementById('share-who').options.length > 0);
  await page.$eval('#share-who', (s) => { s.value = 'group:team: core'; });
  await page.$eval('#share-perm', (s) => { s.value = 'rw'; });
  await page.click('#share-add');
  await page.waitForFunction(() => document.querySelectorAll('#share-people .share-person').length === 3);
  await page.click('#share-people .share-person:nth-child(1) button');
  await page.waitForFunction(() => document.querySelectorAll('#share-people .share-person').length === 2);
  const writes = (await page.evaluate(() => window.__ns.log)).filter((c) => c.key.startsWith('Permission') || c.key === 'Note.get')
    .map((c) => [c.key, c.params]);
  assert.deepEqual(writes, [
    ['Permission.set', { object_id: 's', enabled: true }],
    ['Permission.Group.set', { groupname: 'team: core', perm: 'rw', object_id: 's' }],
    ['Note.get', { object_id: 's' }],
    ['Permission.set', { object_id: 's', enabled: true }],
    ['Permission.User.delete', { uid: 1027, username: 'bob', object_id: 's' }],
    ['Note.get', { object_id: 's' }],
  ]);
  assert.deepEqual(await page.$$eval('#share-people .share-person span', (s) => s.map((x) => x.textContent)),
    ['family (group), can view', 'team: core (group), can edit']);

  // A NAS that does not allow sharing, and a failed link toggle that puts the box back.
  // (105 also means an expired sign-in: the call is retried once after signing in again.)
  await page.evaluate(() => { window.__ns.fail['Permission.set'] = () => 'DSM error 105'; });
  await page.click('#share-public');
  await page.waitForFunction(() => document.getElementById('share-error').textContent !== '');
  assert.equal(await page.textContent('#share-error'),
    "Your NAS does not allow you to share. An administrator can turn it on in Note Station's settings.");
  assert.equal(await page.isChecked('#share-public'), true);
});

test('a password-locked copy: password rules, then an encrypted copy made public', async (t) => {
  const page = await open(t, { notes: [note('p', { title: 'Recipe', content: '<p>Secret sauce</p>' })] });
  await openNoteRow(page, 'p');
  await page.click('#share');
  assert.equal(await page.isChecked('#share-public'), false);
  await page.click('#share-lock summary');
  await page.fill('#share-pw', 'abc');
  await page.fill('#share-pw2', 'abc');
  await page.click('#share-lock-go');
  assert.equal(await page.textContent('#share-error'), 'Use a password of at least 4 characters.');
  await page.fill('#share-pw', 'abcd');
  await page.click('#share-lock-go');
  assert.equal(await page.textContent('#share-error'), 'The passwords do not match.');
  await page.fill('#share-pw2', 'abcd');
  await page.click('#share-lock-go');
  await page.waitForFunction(() => /^Created the locked copy/.test(document.getElementById('share-hint').textContent));
  assert.equal(await page.textContent('#share-hint'), 'Created the locked copy “Recipe (shared)”. Send this link, and send the password separately.');
  const [create] = await nsCalls(page, 'Note.create');
  assert.deepEqual(create.params, {
    title: 'Recipe (shared)', parent_id: 'nb-default', encrypt: true, password: 'abcd',
    content: 'ENC(abcd):<p>Secret sauce</p>', commit_msg: { device: 'desktop', listable: false },
  });
  const made = create.params && (await page.evaluate(() => window.__ns.notes[0].object_id));
  assert.deepEqual((await nsCalls(page, 'Permission.Public.set')).map((c) => c.params), [{ perm: 'ro', object_id: made }]);
  assert.equal(await page.textContent('#share-title'), 'Share “Recipe (shared)”');
  assert.equal(await page.isHidden('#share-lock'), true);
  assert.equal(await page.isChecked('#share-public'), true);
});

function versions(n, current) {
  return Array.from({ length: n }, (_, i) => ({
    version: i === 0 ? current : `old-${i}`, mtime: 1700000000 - i * 3600, author: 'Alice Moreau',
    commit_msg: i === n - 1 ? { device: 'desktop', first_version: true } : { device: 'desktop' },
    snap: { title: `Title ${i}`, content: `<p>Text ${i}</p>`, brief: `Text ${i}` },
  }));
}

test('history pages by 50, marks the current and first versions, and restores one', async (t) => {
  const page = await open(t, { notes: [note('log', { title: 'Log', ver: 'v-now' })], versions: { log: versions(120, 'v-now') } });
  await openNoteRow(page, 'log');
  await page.click('#history');
  await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 50);
  assert.equal(await page.textContent('#history-title'), 'History of “Log”');
  assert.equal(await page.textContent('#history-list .history-item:first-child .history-who'), 'Current');
  await page.click('#history-more');
  await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 100);
  await page.click('#history-more');
  await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 120);
  assert.equal(await page.isHidden('#history-more'), true);
  assert.equal(await page.textContent('#history-list .history-item:last-child .history-who'), 'First version · Alice Moreau');
  assert.deepEqual((await nsCalls(page, 'Note.Version.list')).map((c) => [c.version, c.params]),
    [0, 50, 100].map((offset) => [2, { object_id: 'log', offset, limit: 50 }]));

  await page.click('#history-list .history-item:nth-child(3)');
  assert.equal(await page.isVisible('#history-restore'), true);
  await page.waitForFunction(() => /Text 2/.test(document.getElementById('history-frame').srcdoc));
  assert.deepEqual((await nsCalls(page, 'Note.get')).at(-1).params, { object_id: 'log', ver: 'old-2' });
  await page.click('#history-restore');
  await page.waitForFunction(() => /^Restored that version/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), 'Restored that version. The one it replaced is still in the history.');
  assert.deepEqual((await nsCalls(page, 'Note.Version.restore')).map((c) => [c.version, c.post, c.params]),
    [[2, true, { object_id: 'log', ver: 'old-2' }]]);
  await waitInPage(page, () => import('./state.js').then((m) => m.state.current?.title === 'Title 2'));
});

test('hostile note bodies shown as versions run nothing and never reach the interface', async (t) => {
  const vectors = JSON.parse(readFileSync(new URL('../testdata/xss/vectors.json', import.meta.url)));
  const snaps = vectors.map((v, i) => ({
    version: `x-${i}`, mtime: 1700000000, author: 'mallory', commit_msg: {},
    snap: { title: `<img src=x onerror=alert(1)> ${v.id}`, content: v.html, brief: '' },
  }));
  const page = await open(t, { notes: [note('h', { title: 'Hostile', ver: 'v-now' })], versions: { h: snaps } });
  // Like the note frame, the preview may load pictures and styles a note refers to;
  // what must never happen is the interface page navigating, or a request from a script.
  const navigations = [];
  const fromScripts = [];
  page.on('request', (r) => {
    if (r.isNavigationRequest() && r.frame() === page.mainFrame()) navigations.push(r.url());
    if (['xhr', 'fetch', 'websocket', 'eventsource'].includes(r.resourceType())) fromScripts.push(r.url());
  });
  let dialogs = 0;
  page.on('dialog', (d) => { dialogs++; d.dismiss().catch(() => {}); });
  const popups = [];
  page.context().on('page', (p) => popups.push(p.url()));
  await openNoteRow(page, 'h');
  await page.evaluate(() => {
    document.body.dataset.marker = 'intact';
    for (const name of ['alert', 'confirm', 'prompt', 'print', 'open', 'postMessage']) {
      window[name] = () => { window.__hostileRan = (window.__hostileRan ?? 0) + 1; };
    }
  });
  await page.click('#history');
  await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 50);
  assert.equal(await page.getAttribute('#history-frame', 'sandbox'), '');

  const frameFor = () => page.frames().find((f) => f.parentFrame() && f.name() === '' && f !== page.mainFrame()
    && f.url() === 'about:srcdoc');
  for (let i = 0; i < vectors.length; i++) {
    await page.evaluate(async ({ i, version }) => {
      const { showVersion } = await import('./history.js');
      const frame = document.getElementById('history-frame');
      await showVersion({ version }, `v${i}`);
      // The version's page is set now; wait for it to load (a vector may keep it from ever loading).
      await Promise.race([
        new Promise((r) => frame.addEventListener('load', r, { once: true })),
        new Promise((r) => setTimeout(r, 2000)),
      ]);
    }, { i, version: `x-${i}` });
  }
  // A control: the frame of the last version runs no script of its own.
  await page.evaluate(async () => {
    const frame = document.getElementById('history-frame');
    const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
    frame.srcdoc = '<body><script>document.body.dataset.ran = 1</script><img src="data:," onerror="document.body.dataset.ran = 1"></body>';
    await loaded;
  });
  const control = frameFor();
  assert.ok(control, 'the history frame is there to check');
  assert.equal(await control.evaluate(() => document.body.dataset.ran ?? 'nothing ran'), 'nothing ran');

  assert.equal(await page.evaluate(() => window.__hostileRan ?? 0), 0);
  assert.equal(dialogs, 0);
  assert.deepEqual(popups, []);
  assert.deepEqual(navigations, []);
  assert.deepEqual(fromScripts, []);
  assert.equal(await page.evaluate(() => document.body.dataset.marker), 'intact');
  assert.equal(page.url(), server.url);
});
