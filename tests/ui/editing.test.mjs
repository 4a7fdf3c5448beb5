// The editor, drafts, the save chain and conflicts in Chromium, against a small
// Note Station in the page (fake-nas.js) and with the page's clock faked, so the
// 300 ms draft and 1.5 s save rules are exact.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { boot as bootPage, NOTES, open, typeInBody, fake, until, sets, unsent, statusText, nasNote, frameText } from './editor-page.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** The interface signed in to a NAS account served by the fake, with its list loaded. */
const boot = (opts) => bootPage(browser, server.url, opts);

/**
 * "mine" typed into Alpha while another device changed it to "theirs": the autosave
 * is refused and the conflict dialog is open.
 */
async function conflicted() {
  const page = await boot();
  await open(page, 'note-a');
  await typeInBody(page, ' mine');
  await fake(page, () => {
    const n = window.__fake.notes.get('note-a');
    n.content = '<p>first text theirs</p>';
    n.ver = 'v-elsewhere';
  });
  await page.clock.runFor(1500);
  await page.waitForSelector('#conflict-dialog[open]');
  return page;
}

test('an edit becomes a draft after 300 ms and is saved once 1.5 s after the last key', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await typeInBody(page, ' more');
  assert.equal(await statusText(page), 'Editing…');
  await page.clock.runFor(250);
  assert.equal(await fake(page, () => window.__fake.cache.get('draft:note-a') ?? null), null, 'no draft before 300 ms');
  await page.clock.runFor(100);
  const draft = JSON.parse(await fake(page, () => window.__fake.cache.get('draft:note-a')));
  assert.match(draft.content, /first text more/);
  assert.deepEqual({ id: draft.id, ver: draft.ver, title: draft.title, parent_id: draft.parent_id },
    { id: 'note-a', ver: 'v1', title: 'Alpha', parent_id: 'book-1' });
  assert.deepEqual(JSON.parse(await fake(page, () => window.__fake.cache.get('drafts'))), ['note-a']);
  // The list row shows the unsent text without any network call.
  assert.match(await page.textContent('#notes'), /first text more/);
  assert.equal((await sets(page)).length, 0);

  await page.clock.runFor(1200);
  const [set] = await sets(page);
  assert.ok(set, 'saved after 1.5 s');
  assert.equal(set.ver, 'v1');
  assert.equal(set.check_conflict, true);
  assert.deepEqual(set.commit_msg, { device: 'desktop' });
  assert.equal(set.title, 'Alpha');
  assert.match(set.content, /first text more/);
  assert.equal(set.brief, 'first text more');
  await until(page, () => document.getElementById('status').textContent === 'Saved');
  assert.deepEqual(await unsent(page), []);
  assert.deepEqual(JSON.parse(await fake(page, () => window.__fake.cache.get('drafts'))), []);
  const cached = JSON.parse(await fake(page, () => window.__fake.cache.get('note:note-a')));
  assert.equal(cached.ver, (await nasNote(page, 'note-a')).ver);
  assert.equal(cached.shownHtml, undefined);
  await page.close();
});

test('fast typing saves once; saves queued behind a slow one go out in turn on the new version', async () => {
  const page = await boot();
  await open(page, 'note-a');
  for (let i = 0; i < 12; i++) {
    await typeInBody(page, 'x');
    await page.clock.runFor(200);
  }
  assert.equal((await sets(page)).length, 0, 'typing every 200 ms never saves');
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'set'; });
  await page.clock.runFor(1500);
  assert.equal((await sets(page)).length, 1);
  // More typing and Ctrl+S while the first save hangs: nothing more is sent yet.
  await typeInBody(page, 'y');
  await page.keyboard.press('Control+s');
  await page.clock.runFor(2000);
  assert.equal((await sets(page)).length, 1);
  await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
  await until(page, () => window.__fake.calls('set').length === 2);
  const [first, second] = await sets(page);
  assert.equal(first.ver, 'v1');
  assert.notEqual(second.ver, first.ver, 'the second save is on the version the first returned');
  assert.match(second.content, /xy/);
  await until(page, () => document.getElementById('status').textContent === 'Saved');
  assert.equal((await nasNote(page, 'note-a')).content, second.content);
  await page.close();
});

test('words typed while a save is on its way stay in the draft when that save answers, and go with the next', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await typeInBody(page, ' one');
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'set'; });
  await page.clock.runFor(1500); // the save of " one" hangs
  await typeInBody(page, ' two');
  await page.clock.runFor(300); // draft " one two"
  await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
  await until(page, () => window.__fake.calls('set').length === 1 && !window.__qh.state.saving);
  const draft = await fake(page, () => window.__fake.cache.get('draft:note-a') ?? null);
  assert.ok(draft, 'the draft of the words typed during the save is kept');
  assert.match(JSON.parse(draft).content, /one two/);
  assert.deepEqual(await unsent(page), ['note-a']);
  await page.clock.runFor(1500);
  await until(page, () => window.__fake.calls('set').length === 2 && document.getElementById('status').textContent === 'Saved');
  assert.match((await sets(page))[1].content, /one two/);
  assert.deepEqual(await unsent(page), [], 'sent, the draft goes');
  await until(page, () => window.__fake.cache.get('drafts') === '[]');
  await page.close();
});

test('a slow save that finishes after the note was left keeps the newer draft and sends it next', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await typeInBody(page, ' one');
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'set' && c.params.object_id === 'note-a'; });
  await page.clock.runFor(1500); // the save of " one" hangs
  await typeInBody(page, ' two');
  await page.clock.runFor(300); // draft " one two"
  // Leaving waits at most a second for the save, then the other note opens.
  const leaving = fake(page, () => window.__qh.editor.openNote(window.__qh.state.notes.find((n) => n.object_id === 'note-b')));
  await page.clock.runFor(1100);
  await leaving;
  assert.equal(await fake(page, () => window.__qh.state.current?.object_id), 'note-b');
  assert.deepEqual(await unsent(page), ['note-a']);
  await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
  await until(page, () => window.__fake.calls('set').length >= 2 && window.__qh.state.unsent.size === 0);
  const list = (await sets(page)).filter((p) => p.object_id === 'note-a');
  // The first set (" one") hung; leaving queued a save that found nothing of its own to do,
  // then the newer draft went out on the version the first one returned.
  assert.equal(list.length, 2);
  assert.doesNotMatch(list[0].content, /two/);
  const last = list[1];
  assert.match(last.content, /one two/);
  assert.notEqual(last.ver, list[0].ver);
  assert.equal((await nasNote(page, 'note-a')).content, last.content);
  await until(page, () => window.__qh.state.unsent.size === 0);
  await page.close();
});

test('a reply for a note opened earlier never replaces the one opened since', async () => {
  const page = await boot({ notes: [...NOTES, { object_id: 'note-c', title: 'Gamma', content: '<p>third</p>' }] });
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'get' && c.params.object_id === 'note-a'; });
  const first = fake(page, () => window.__qh.editor.openNote(window.__qh.state.notes.find((n) => n.object_id === 'note-a')));

  await until(page, () => window.__fake.held.length === 1);
  await fake(page, () => { window.__fake.hold = null; });
  await open(page, 'note-b');
  await fake(page, () => window.__fake.release());
  await first;
  assert.equal(await fake(page, () => window.__qh.state.current?.object_id), 'note-b');
  assert.equal(await page.frameLocator('#content').locator('body').textContent(), 'second text');
  assert.equal(await page.inputValue('#title'), 'Beta');

  // A reply that arrives after the account changed is dropped the same way.
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'get'; });
  const late = fake(page, () => window.__qh.editor.openNote(window.__qh.state.notes.find((n) => n.object_id === 'note-c')));
  await until(page, () => window.__fake.held.length === 1);
  await fake(page, async () => {
    window.__fake.hold = null;
    window.__qh.state.account = { url: 'other.test', user: 'bob', insecure: false };
    await window.__qh.offline.showCached();
    window.__fake.release();
  });
  await late;
  assert.equal(await fake(page, () => window.__qh.state.current), null);
  assert.equal(await page.frameLocator('#content').locator('body').textContent(), '');
  await page.close();
});

test('words typed just after a conflict choice, while the chosen version is on its way, are never silently dropped', async () => {
  for (const choice of ['mine', 'both', 'theirs']) {
    const page = await conflicted();
    // The list refresh that follows the choice is slow.
    await fake(page, () => { window.__fake.hold = (c) => c.method === 'list'; });
    await page.click(`#conflict-dialog button[value="${choice}"]`);
    await until(page, () => window.__fake.held.length > 0);
    // The note takes no keys until the chosen version is in: nothing lands to be lost.
    assert.equal(await fake(page, () => document.getElementById('content').contentDocument.designMode), 'off', choice);
    await typeInBody(page, ' late');
    assert.doesNotMatch(await frameText(page), /late/, `${choice}: keys landed while the choice was on its way`);
    await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
    await until(page, () => /^(Saved your version|Your version was kept|Showing the latest)/.test(document.getElementById('status').textContent));
    // Once it is, typing goes on as usual and is saved.
    await until(page, () => document.getElementById('content').contentDocument.designMode === 'on');
    await typeInBody(page, ' later');
    assert.match(await frameText(page), /later$/, choice);
    await page.clock.runFor(2000);
    await until(page, () => [...window.__fake.notes.values()].some((n) => /later/.test(n.content)));
    assert.equal(await fake(page, () => [...window.__fake.notes.values()].some((n) => /late(?!r)/.test(n.content))), false, choice);
    await page.close();
  }
});

test('keys typed as the conflict dialog pops up choose nothing: the dialog waits for a deliberate answer', async () => {
  // The dialog opens on its own when an autosave is refused, often under the
  // fingers of a person still typing: a space or Enter landing on a button there
  // would replace the other device's version or discard the person's.
  for (const key of ['Space', 'Enter', 'k']) {
    const page = await conflicted();
    const setsBefore = (await sets(page)).length;
    await page.keyboard.press(key);
    await page.clock.runFor(500);
    assert.ok(await page.$('#conflict-dialog[open]'), `${key} closed the dialog`);
    assert.equal((await sets(page)).length, setsBefore, `${key} sent a save`);
    assert.match((await nasNote(page, 'note-a')).content, /theirs/, key);
    // Tab reaches the choices, which work as before.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('value')), 'mine', key);
    await page.close();
  }
});

test('a conflict opens the dialog with the differences; each choice leaves both texts where expected', async () => {
  for (const choice of ['mine', 'both', 'theirs', 'cancel']) {
    const page = await conflicted();
    assert.equal(await statusText(page), 'Not saved: this note was changed somewhere else');
    await until(page, () => document.querySelector('#conflict-diff ins'));
    assert.equal(await page.textContent('#conflict-diff ins'), 'mine');
    assert.equal(await page.textContent('#conflict-diff del'), 'theirs');
    // While the dialog is open no save goes out: neither the timers nor a save by hand.
    const refused = (await sets(page)).length;
    await page.clock.runFor(3000);
    assert.equal(await fake(page, () => window.__qh.saving.save()), false);
    assert.equal((await sets(page)).length, refused, 'a save went out while the conflict dialog was open');
    // Esc is Cancel: the dialog closes and the refused edit stays pending, so
    // the next save meets the conflict again.
    await page.keyboard.press('Escape');
    await page.waitForSelector('#conflict-dialog:not([open])', { state: 'attached' });
    if (choice !== 'cancel') {
      await fake(page, () => window.__qh.saving.save());
      await page.waitForSelector('#conflict-dialog[open]');
      await page.click(`#conflict-dialog button[value="${choice}"]`);
    }
    await page.clock.runFor(100);
    const nas = () => fake(page, () => [...window.__fake.notes.values()].map((n) => ({ id: n.object_id, title: n.title, content: n.content })));
    if (choice === 'mine') {
      await until(page, () => document.getElementById('status').textContent.startsWith('Saved your version'));
      const a = (await nas()).find((n) => n.id === 'note-a');
      assert.match(a.content, /first text mine/);
      const last = (await sets(page)).at(-1);
      assert.equal(last.check_conflict, undefined, 'keeping mine replaces without the conflict check');
      assert.equal(last.ver, 'v-elsewhere');
    } else if (choice === 'both') {
      await until(page, () => document.getElementById('status').textContent === 'Your version was kept as a new note');
      const all = await nas();
      assert.match(all.find((n) => n.id === 'note-a').content, /theirs/);
      const copy = all.find((n) => n.title === 'Alpha (my edits)');
      assert.ok(copy, 'a copy holds my edit');
      assert.match(copy.content, /first text mine/);
      const create = (await fake(page, () => window.__fake.calls('create').map((c) => c.params)))[0];
      assert.deepEqual(create.commit_msg, { device: 'desktop', listable: false });
    } else if (choice === 'theirs') {
      await until(page, () => document.getElementById('status').textContent === 'Showing the latest version');
      assert.match((await nas()).find((n) => n.id === 'note-a').content, /theirs/);
      await until(page, () => document.querySelector('#content').contentDocument.body.textContent === 'first text theirs');
    } else {
      // Cancel leaves the edit pending: the NAS text is untouched and the edit is still kept here.
      assert.match((await nas()).find((n) => n.id === 'note-a').content, /theirs/);
      assert.deepEqual(await unsent(page), ['note-a']);
      assert.match(await page.frameLocator('#content').locator('body').textContent(), /mine/);
    }
    if (choice !== 'cancel') {
      assert.deepEqual(await unsent(page), []);
      assert.equal((await nas()).length, choice === 'both' ? 3 : 2);
    }
    await page.close();
  }
});

test('a save refused only because the version was stale is sent again without asking', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await fake(page, () => { window.__fake.notes.get('note-a').ver = 'v-touched'; });
  await typeInBody(page, ' edit');
  await page.clock.runFor(1500);
  await until(page, () => document.getElementById('status').textContent === 'Saved');
  const list = await sets(page);
  assert.deepEqual(list.map((p) => [p.ver, p.check_conflict]), [['v1', true], ['v-touched', true]]);
  assert.equal(await page.$('#conflict-dialog[open]'), null);
  await page.close();
});

// The re-send is only for a version that moved while nothing it would overwrite
// changed: another device's title or text makes it a choice, and the NAS keeps them.
test('a save refused after another device changed the title or the text is not sent again: the person chooses', async () => {
  const cases = [
    { what: 'the title', change: { title: 'Alpha renamed elsewhere' }, kept: (n) => n.title === 'Alpha renamed elsewhere' },
    { what: 'the text', change: { content: '<p>first text theirs</p>' }, kept: (n) => n.content === '<p>first text theirs</p>' },
  ];
  for (const { what, change, kept } of cases) {
    const page = await boot();
    await open(page, 'note-a');
    await fake(page, (change) => Object.assign(window.__fake.notes.get('note-a'), change, { ver: 'v-touched' }), change);
    await typeInBody(page, ' edit');
    await page.clock.runFor(1500);
    await page.waitForSelector('#conflict-dialog[open]');
    const list = await sets(page);
    assert.deepEqual(list.map((p) => p.ver), ['v1'], `${what}: only the refused save went out`);
    assert.ok(kept(await nasNote(page, 'note-a')), `${what}: the other device's change stands`);
    assert.equal(await statusText(page), 'Not saved: this note was changed somewhere else', what);
    await page.close();
  }
});

test('offline: a failed save keeps the draft and says so; the next run of sendDrafts sends it once', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await fake(page, () => { window.__fake.fail = (c) => (c.method === 'set' ? 'Could not reach the NAS: timed out' : null); });
  await typeInBody(page, ' offline');
  await page.clock.runFor(1500);
  await until(page, () => document.getElementById('status').textContent.startsWith('Not saved yet'));
  assert.equal(await statusText(page),
    'Not saved yet: kept on this device and sent when the NAS can be reached (Could not reach the NAS: timed out)');
  assert.deepEqual(await unsent(page), ['note-a']);
  // Leaving is allowed: the edit is safe on this device.
  await open(page, 'note-b');
  assert.equal(await fake(page, () => window.__qh.state.current.object_id), 'note-b');
  await fake(page, () => { window.__fake.fail = null; });
  const tried = (await sets(page)).length;
  await fake(page, () => window.__qh.saving.sendDrafts());
  await fake(page, () => window.__qh.saving.sendDrafts());
  assert.equal((await sets(page)).length, tried + 1, 'sent once');
  assert.match((await nasNote(page, 'note-a')).content, /offline/);
  assert.deepEqual(await unsent(page), []);
  assert.equal(await statusText(page), 'Sent 1 edit made while offline');
  await page.close();
});

test('offline: the open note\'s failed save goes out once the NAS takes kept edits again, without more typing', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await fake(page, () => { window.__fake.fail = (c) => (c.method === 'set' ? 'Could not reach the NAS: timed out' : null); });
  await typeInBody(page, ' still here');
  await page.clock.runFor(1500);
  await until(page, () => document.getElementById('status').textContent.startsWith('Not saved yet'));
  await fake(page, () => { window.__fake.fail = null; });
  const tried = (await sets(page)).length;
  // What a successful list fetch does: nothing else is unsent, nothing typed since.
  await fake(page, () => window.__qh.saving.sendDrafts());
  await until(page, () => window.__qh.state.unsent.size === 0);
  assert.equal((await sets(page)).length, tried + 1, 'sent once');
  assert.match((await nasNote(page, 'note-a')).content, /still here/);
  await page.close();
});

test('a note made with ＋ is created once, whoever asks; left blank it leaves nothing behind', async () => {
  const page = await boot();
  await fake(page, () => { window.__fake.fail = () => 'Could not reach the NAS: connection refused'; });
  await fake(page, () => window.__qh.editor.newNote());
  const pendingId = await fake(page, () => window.__qh.state.current.object_id);
  assert.match(pendingId, /^new-[0-9a-z]+$/);
  assert.equal(await page.inputValue('#title'), 'Untitled');
  // Untouched and left: gone from the list.
  await open(page, 'note-b');
  assert.equal(await fake(page, (id) => window.__qh.state.notes.some((n) => n.object_id === id), pendingId), false);

  await fake(page, () => window.__qh.editor.newNote());
  await typeInBody(page, 'brand new');
  await page.clock.runFor(1500);
  await until(page, () => document.getElementById('status').textContent.startsWith('Not saved yet'));
  await fake(page, () => { window.__fake.fail = null; window.__fake.hold = (c) => c.method === 'create'; });
  // A save and a draft send at the same moment.
  const both = fake(page, () => Promise.all([window.__qh.saving.save(),
    window.__qh.saving.sendDraft([...window.__qh.state.unsent][0])]));
  await until(page, () => window.__fake.held.length >= 1);
  await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
  await both;
  await until(page, () => window.__qh.state.unsent.size === 0);
  const creates = await fake(page, () => [...window.__fake.notes.keys()].filter((id) => /^n\d/.test(id)).length);
  assert.equal(creates, 1);
  const made = await fake(page, () => [...window.__fake.notes.values()].find((n) => /^n\d/.test(n.object_id)));
  assert.match(made.content, /brand new/);
  assert.equal(await fake(page, () => window.__qh.state.current.object_id), made.object_id);
  assert.equal(await fake(page, () => window.__qh.state.notes.filter((n) => n.pending).length), 0);
  await page.close();
});

test('after a restart, a note with an unsent draft opens with the draft; drafts of notes deleted meanwhile become copies', async () => {
  const draft = (id, content) => JSON.stringify({ id, ver: 'v1', title: id === 'note-a' ? 'Alpha' : 'Beta', content, parent_id: 'book-1' });
  const page = await boot({
    notes: [...NOTES, { object_id: 'note-gone', title: 'Gone', content: '<p>x</p>', recycle: true }],
    cache: {
      drafts: JSON.stringify(['note-a', 'note-gone']),
      'draft:note-a': draft('note-a', '<p>kept while offline</p>'),
      'draft:note-gone': JSON.stringify({ id: 'note-gone', ver: 'v1', title: 'Gone', content: '<p>late words</p>', parent_id: 'book-1' }),
    },
  });
  // Going live sent both: the deleted note's text became a note of its own.
  await until(page, () => window.__qh.state.unsent.size === 0);
  const all = await fake(page, () => [...window.__fake.notes.values()]);
  assert.match(all.find((n) => n.object_id === 'note-a').content, /kept while offline/);
  assert.match(all.find((n) => n.title === 'Gone (my edits)').content, /late words/);
  assert.equal(await statusText(page), 'Sent 2 edits made while offline');
  await page.close();

  const index = { notes: NOTES.map(({ content, ...n }) => ({ ...n, ver: 'v1' })), books: [], favorites: [], presetBook: 'book-1', tags: [], todos: [] };
  const offline = await boot({ offline: true, cache: {
    index: JSON.stringify(index),
    drafts: JSON.stringify(['note-a']),
    'draft:note-a': draft('note-a', '<p>kept while offline</p>'),
    'note:note-a': JSON.stringify({ ...NOTES[0], ver: 'v1' }),
  } });
  await open(offline, 'note-a');
  assert.equal(await offline.frameLocator('#content').locator('body').textContent(), 'kept while offline');
  assert.equal(await fake(offline, () => window.__qh.saving.changed()), true, 'the draft counts as an unsaved edit');
  await offline.close();
});

test('encrypted notes: unlocked with the password, saved encrypted with a fresh token, never kept as a draft', async () => {
  const page = await boot({ notes: [...NOTES, { object_id: 'note-secret', title: 'Secret', encrypt: true, content: 'ENC:pw:<p>hidden</p>' }] });
  await open(page, 'note-secret');
  assert.equal(await page.isVisible('#unlock'), true);
  await page.fill('#unlock-pass', 'wrong');
  await page.click('#unlock button[type=submit]');
  await until(page, () => document.getElementById('status').textContent === 'Wrong password');
  await page.fill('#unlock-pass', 'pw');
  await page.click('#unlock button[type=submit]');
  await until(page, () => document.getElementById('status').textContent === 'Encrypted note');
  assert.equal(await page.frameLocator('#content').locator('body').textContent(), 'hidden');
  await typeInBody(page, ' more');
  await page.clock.runFor(2000);
  await until(page, () => document.getElementById('status').textContent === 'Saved');
  const set = (await sets(page)).at(-1);
  assert.equal(set.content, 'ENC:pw:<p>hidden more</p>');
  assert.equal(set.brief, '');
  assert.equal(set.token, 'token-note-secret');
  assert.equal(await fake(page, () => [...window.__fake.cache.keys()].filter((k) => k.startsWith('draft:')).length), 0);
  const cached = JSON.parse(await fake(page, () => window.__fake.cache.get('note:note-secret')));
  assert.equal(cached.content, 'ENC:pw:<p>hidden more</p>');
  assert.equal(cached.password, undefined);
  // Opened again in the same run: no password asked.
  await open(page, 'note-a');
  await open(page, 'note-secret');
  await until(page, () => document.getElementById('status').textContent === 'Encrypted note');
  assert.equal(await page.isVisible('#unlock'), false);
  await page.close();
});

test('toolbar: block formats toggle back to text, links get a scheme, view-only notes have no tools', async () => {
  const page = await boot({ notes: [...NOTES, { object_id: 'note-ro', title: 'Theirs', content: '<p>look</p>', perm: 'ro', owner: { display_name: 'Bob' } }] });
  await open(page, 'note-b');
  await page.frameLocator('#content').locator('p').click();
  await page.click('#tools button[data-arg="h2"]');
  assert.equal(await page.frameLocator('#content').locator('h2').count(), 1);
  assert.equal(await page.getAttribute('#tools button[data-arg="h2"]', 'class'), 'on');
  await page.click('#tools button[data-arg="h2"]');
  assert.equal(await page.frameLocator('#content').locator('h2').count(), 0);
  await page.keyboard.press('Control+a');
  await page.click('#tools button[data-cmd="createLink"]');
  await page.fill('#link-url', 'example.org/page');
  await page.click('#link-dialog button[value="add"]');
  assert.equal(await page.frameLocator('#content').locator('a').getAttribute('href'), 'https://example.org/page');
  assert.equal(await page.inputValue('#link-url'), '');
  // Ctrl+click opens the link through open_url; a plain click only places the cursor.
  await page.frameLocator('#content').locator('a').click();
  assert.deepEqual(await fake(page, () => window.__fake.opened), []);
  await page.frameLocator('#content').locator('a').click({ modifiers: ['Control'] });
  assert.deepEqual(await fake(page, () => window.__fake.opened), ['https://example.org/page']);

  await open(page, 'note-ro');
  assert.equal(await page.isVisible('#tools'), false);
  assert.equal(await page.isVisible('#save'), false);
  assert.equal(await page.getAttribute('#title', 'readonly'), '');
  assert.equal(await statusText(page), 'Shared by Bob: view only');
  assert.equal(await fake(page, () => document.getElementById('content').contentDocument.designMode), 'off');
  await page.close();
});

test('photo previews show in place of their placeholders and never reach a save', async () => {
  const placeholder = '<div><img class="syno-notestation-image-object" src="webman/3rdparty/NoteStation/images/transparent.gif" ref="cmVmMQ==" width="40"></div>';
  const page = await boot({ notes: [{ object_id: 'note-p', title: 'Photos', content: `<p>trip</p>${placeholder}`,
    attachment: { f1: { name: 'harbour.jpg', type: 'image', ref: 'cmVmMQ==' }, f2: { name: 'doc.pdf', type: 'binary' } } }] });
  await page.evaluate(() => {
    window.__qhStandIn.handlers.attachment = (a) => `data:image/png;base64,iVBORw0KGgo=#${a.fileId}`;
  });
  await open(page, 'note-p');
  await until(page, () => document.querySelector('#content').contentDocument.querySelector('img').getAttribute('src').startsWith('data:'));
  assert.equal(await fake(page, () => window.__qh.saving.changed()), false, 'showing previews is not an edit');
  const shown = await fake(page, () => window.__qh.state.current.shownHtml);
  await typeInBody(page, '!');
  await page.clock.runFor(1500);
  await until(page, () => document.getElementById('status').textContent === 'Saved');
  const set = (await sets(page)).at(-1);
  const img = '<img class="syno-notestation-image-object" src="webman/3rdparty/NoteStation/images/transparent.gif" ref="cmVmMQ==" width="40">';
  assert.ok(set.content.includes(img), set.content);
  assert.ok(shown.includes(placeholder));
  assert.ok(!set.content.includes('data:') && !set.content.includes('data-quill-src'));
  await page.close();
});

test('the toolbar follows the cursor into a form whose controls are named after node properties', async () => {
  // <input name="parentNode"> makes its form's parentNode that input: walking up
  // from the cursor by the element's own properties would go round for ever.
  const content = '<h1>Head</h1><form><input name="parentNode"><input name="parentElement">inside the form</form><p>after</p>';
  const page = await boot({ notes: [{ object_id: 'note-f', title: 'Form', content }] });
  await open(page, 'note-f');
  const answered = await Promise.race([
    page.evaluate(() => {
      const doc = document.getElementById('content').contentDocument;
      const text = [...doc.querySelector('form').childNodes].find((n) => n.nodeType === 3);
      const r = doc.createRange();
      r.setStart(text, 3);
      doc.getSelection().removeAllRanges();
      doc.getSelection().addRange(r);
      // How the window reports a moved cursor.
      dispatchEvent(new CustomEvent('quill-selection'));
      return document.querySelector('#tools button[data-cmd="bold"]') !== null;
    }),
    new Promise((done) => setTimeout(() => done('the page stopped answering'), 5000)),
  ]);
  assert.equal(answered, true);
  await typeInBody(page, ' typed');
  await page.clock.runFor(1500);
  await until(page, () => document.getElementById('status').textContent === 'Saved');
  assert.match((await sets(page)).at(-1).content, /<input name="parentNode"><input name="parentElement">inside the form<\/form><p>after typed<\/p>/);
  await page.close();
});

test('a note that names its elements after the document\'s own properties still edits and saves whole', async () => {
  const content = '<img name="body"><form name="getSelection"></form><img name="querySelectorAll"><p>clobbered start</p>';
  const page = await boot({ notes: [{ object_id: 'note-c', title: 'Names', content }] });
  await open(page, 'note-c');
  await typeInBody(page, ' typed');
  await page.clock.runFor(1500);
  await until(page, () => document.getElementById('status').textContent === 'Saved');
  const set = (await sets(page)).at(-1);
  assert.match(set.content, /<img name="body"><form name="getSelection"><\/form><img name="querySelectorAll"><p>clobbered start typed<\/p>/);
  assert.equal(set.brief, 'clobbered start typed');
  await page.close();
});
