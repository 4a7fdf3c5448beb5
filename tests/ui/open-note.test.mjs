// The open note's life in Chromium against the small Note Station of fake-nas.js:
// closing it for the bin and the archive, the narrow window's back button,
// what is typed while a save is on its way or another note loads, conflicts that
// answer late, and a failed write on "This device".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, openUi, waitInPage } from './harness.mjs';
import { openFake, note as fakeNote } from './fake-nas.mjs';
import { boot as bootPage, open, typeInBody, fake, until, sets, unsent, statusText, nasNote, frameText } from './editor-page.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const boot = (opts) => bootPage(browser, server.url, { wired: true, ...opts });
const realPause = (ms) => new Promise((r) => setTimeout(r, ms));
const designMode = (page) => fake(page, () => document.getElementById('content').contentDocument?.designMode);
const shownIds = (page) => fake(page, () => window.__qh.state.shownNotes.map((n) => n.object_id));
/** Another device changes Alpha; the held save then gets its answer (a conflict). */
const changeAlphaElsewhereAndAnswer = (page) => fake(page, () => {
  const n = window.__fake.notes.get('note-a');
  n.content = '<p>first text theirs</p>';
  n.ver = 'v-elsewhere';
  window.__fake.hold = null;
  window.__fake.release();
});
const PHOTO = '<p>first text</p><img src="webman/3rdparty/NoteStation/images/transparent.gif" ref="cmVmMQ==">';

test('the bin, the archive, delete forever and emptying the bin close the open note: empty column, the action\'s status', async () => {
  const cases = [
    { button: '#trash', status: 'Moved to the recycle bin' },
    { button: '#archive', status: 'Archived' },
    { button: '#purge', confirm: true, status: 'Deleted', inBin: true },
    { button: '#empty-bin', confirm: true, status: 'Recycle bin emptied', inBin: true },
  ];
  for (const c of cases) {
    const page = await boot({ notes: [
      { object_id: 'note-a', title: 'Alpha', content: PHOTO, recycle: !!c.inBin, attachment: { f1: { name: 'p.jpg', type: 'image', ref: 'cmVmMQ==' } } },
      { object_id: 'note-b', title: 'Beta', content: '<p>second text</p>' },
    ] });
    await page.evaluate(() => { window.__qhStandIn.handlers.attachment = () => 'data:image/png;base64,iVBORw0KGgo='; });
    if (c.inBin) await page.click('#notebooks [data-key="bin"]');
    await open(page, 'note-a');
    assert.equal(await frameText(page), 'first text');
    await page.click(c.button);
    if (c.confirm) await page.click('#confirm-ok');
    await until(page, (s) => document.getElementById('status').textContent === s, c.status).catch(() => {});
    await realPause(300); // any late frame load has happened by now
    assert.equal(await statusText(page), c.status, c.button);
    assert.equal(await frameText(page), '', `${c.button}: the note's text is gone from the column`);
    assert.equal(await fake(page, () => document.getElementById('content').contentDocument?.querySelectorAll('img').length ?? 0), 0);
    assert.equal(await page.isVisible('#empty'), true, `${c.button}: the hint shows`);
    assert.equal(await page.isVisible('#bar'), false);
    assert.equal(await fake(page, () => window.__qh.state.current), null);
    assert.ok(!(await shownIds(page)).includes('note-a'), `${c.button}: the note left the list`);
    await page.close();
  }
});

test('narrow window: "Back to notes" saves the open note first, then shows the notes pane', async () => {
  const page = await boot({ viewport: { width: 600, height: 800 } });
  await open(page, 'note-a');
  assert.equal(await fake(page, () => document.getElementById('app').dataset.pane), 'note');
  await typeInBody(page, ' on the go');
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'set'; });
  await page.click('#back-notes');
  await until(page, () => window.__fake.held.length === 1, null, 3000).catch(() => {});
  assert.equal(await fake(page, () => window.__fake.held.length), 1, 'the button saves the note');
  assert.equal(await fake(page, () => document.getElementById('app').dataset.pane), 'note', 'stays until the save answered');
  await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
  await until(page, () => document.getElementById('app').dataset.pane === 'notes');
  assert.match((await nasNote(page, 'note-a')).content, /first text on the go/);

  // A save refused as a conflict keeps the person on the note.
  await open(page, 'note-b');
  await typeInBody(page, ' mine');
  await fake(page, () => { window.__fake.notes.get('note-b').ver = 'v-elsewhere'; window.__fake.notes.get('note-b').content = '<p>theirs</p>'; });
  await page.click('#back-notes');
  await page.waitForSelector('#conflict-dialog[open]');
  assert.equal(await fake(page, () => document.getElementById('app').dataset.pane), 'note');
  await page.close();
});

test('words typed while a refused save was on its way end up where the conflict choice puts mine', async () => {
  for (const choice of ['mine', 'both']) {
    const page = await boot();
    await open(page, 'note-a');
    await typeInBody(page, ' one');
    await fake(page, () => { window.__fake.hold = (c) => c.method === 'set'; });
    await page.clock.runFor(1500); // the save of " one" is on its way
    await until(page, () => window.__fake.held.length === 1);
    await typeInBody(page, ' two');
    await changeAlphaElsewhereAndAnswer(page);
    await page.waitForSelector('#conflict-dialog[open]');
    await until(page, () => document.querySelector('#conflict-diff ins'));
    assert.match(await page.textContent('#conflict-diff'), /two/, 'the difference view shows the later words');
    await page.click(`#conflict-dialog button[value="${choice}"]`);
    await page.clock.runFor(100);
    await until(page, () => /^(Saved your version|Your version was kept)/.test(document.getElementById('status').textContent));
    const notes = await fake(page, () => [...window.__fake.notes.values()]);
    const mine = choice === 'mine' ? notes.find((n) => n.object_id === 'note-a') : notes.find((n) => n.title === 'Alpha (my edits)');
    assert.equal(mine.content, '<p>first text one two</p>', `${choice}: "two" is in my version`);
    // On screen: my version when kept in place, the other device's beside the new note; nothing left unsent.
    assert.equal(await frameText(page), choice === 'mine' ? 'first text one two' : 'first text theirs', choice);
    assert.deepEqual(await fake(page, () => [window.__qh.saving.changed(), [...window.__qh.state.unsent]]), [false, []], choice);
    await page.close();
  }
});

test('keys that still reach the note as the conflict dialog opens end up where the choice puts mine', async () => {
  // Found by the edit-safety soak: a burst of typing outran the dialog, and the
  // last words reached the note after the refused edit had been taken.
  for (const choice of ['mine', 'both']) {
    const page = await boot();
    await open(page, 'note-a');
    await typeInBody(page, ' one');
    await fake(page, () => { const n = window.__fake.notes.get('note-a'); n.content = '<p>first text theirs</p>'; n.ver = 'v-elsewhere'; });
    await page.clock.runFor(1500); // the save of " one" goes out and is refused
    await page.waitForSelector('#conflict-dialog[open]');
    await fake(page, () => document.getElementById('content').contentDocument.body.focus());
    await page.keyboard.type(' late');
    assert.match(await frameText(page), /one late$/, 'the keys reached the note');
    await page.click(`#conflict-dialog button[value="${choice}"]`);
    await page.clock.runFor(100);
    await until(page, () => /^(Saved your version|Your version was kept)/.test(document.getElementById('status').textContent));
    const notes = await fake(page, () => [...window.__fake.notes.values()]);
    const mine = choice === 'mine' ? notes.find((n) => n.object_id === 'note-a') : notes.find((n) => n.title === 'Alpha (my edits)');
    assert.match(mine.content, /one late/, `${choice}: the late words are in my version`);
    await page.close();
  }
});

test('a draft applied over a version changed elsewhere is never sent over it without asking', async () => {
  const draft = { id: 'note-a', ver: 'v1', title: 'Alpha', content: '<p>first text kept offline</p>', parent_id: 'book-1' };
  const page = await boot({
    notes: [{ object_id: 'note-a', title: 'Alpha', content: '<p>changed on the phone</p>', ver: 'v2' }, { object_id: 'note-b', title: 'Beta', content: '<p>b</p>' }],
    cache: { drafts: JSON.stringify(['note-a']), 'draft:note-a': JSON.stringify(draft) },
    // The draft's sends (going live, before opening) do not get through.
    failing: ['set'],
  });
  await open(page, 'note-a');
  assert.equal(await frameText(page), 'first text kept offline');
  await fake(page, () => { window.__fake.fail = null; });
  await fake(page, () => window.__qh.saving.save());
  await page.clock.runFor(100);
  await until(page, () => !!document.querySelector('#conflict-dialog[open]') || document.getElementById('status').textContent === 'Saved', null, 5000);
  assert.equal((await nasNote(page, 'note-a')).content, '<p>changed on the phone</p>', 'the phone\'s text is not overwritten');
  assert.ok(await page.$('#conflict-dialog[open]'), 'the person chooses');
  await page.close();
});

test('typing while the next note loads: the previous note is read-only, nothing typed is dropped', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'get' && c.params.object_id === 'note-b'; });
  const opening = fake(page, () => window.__qh.editor.openNote(window.__qh.state.notes.find((n) => n.object_id === 'note-b')));
  await until(page, () => window.__fake.held.length === 1);
  assert.equal(await statusText(page), 'Loading…');
  const modeWhileLoading = await designMode(page);
  await page.frameLocator('#content').locator('body').click().catch(() => {});
  await page.keyboard.type(' lost words');
  const typed = /lost words/.test(await frameText(page));
  await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
  await opening;
  await page.clock.runFor(2000);
  await until(page, () => window.__qh.state.current?.object_id === 'note-b');
  assert.equal(modeWhileLoading, 'off', 'the previous note is read-only while the next one loads');
  assert.equal(typed, false, 'no key lands in the previous note while the next one loads');
  assert.doesNotMatch((await nasNote(page, 'note-a')).content, /lost words/);
  assert.doesNotMatch(await fake(page, () => window.__fake.cache.get('draft:note-a') ?? ''), /lost words/);
  await page.close();
});

test('a conflict that answers after its note was left names its note and leaves the open note\'s edit alone', async () => {
  // Two moments to choose: at once (the open note's own timers must still run: its
  // draft is kept while its save hangs), and after its save timer fired while the
  // dialog was open (that save was refused then: it must go out after the choice).
  for (const when of ['at once', 'after the save timer']) {
    const page = await boot();
    await open(page, 'note-a');
    await typeInBody(page, ' from a');
    await fake(page, () => { window.__fake.hold = (c) => c.method === 'set' && c.params.object_id === 'note-a'; });
    await page.clock.runFor(1500);
    await until(page, () => window.__fake.held.length === 1);
    // Leaving waits a second, then Beta opens while Alpha's save is still out.
    const leaving = fake(page, () => window.__qh.editor.openNote(window.__qh.state.notes.find((n) => n.object_id === 'note-b')));
    await page.clock.runFor(1100);
    await leaving;
    assert.equal(await fake(page, () => window.__qh.state.current.object_id), 'note-b');
    await typeInBody(page, ' in b');
    // Alpha was changed elsewhere: its save is refused now.
    await changeAlphaElsewhereAndAnswer(page);
    await page.waitForSelector('#conflict-dialog[open]');
    assert.match(await page.textContent('#conflict-dialog strong'), /“Alpha”/, `${when}: the dialog names the note it is about`);
    if (when === 'after the save timer') {
      await page.clock.runFor(2000);
      // The list refresh after the choice fails: it sends no unsent edits, so only the choice itself saves Beta.
      await fake(page, () => { window.__fake.fail = (c) => (c.method === 'list' ? 'Could not reach the NAS: timed out' : null); });
    } else await fake(page, () => { window.__fake.hold = (c) => c.method === 'set' && c.params.object_id === 'note-b'; });
    await page.click('#conflict-dialog button[value="theirs"]');
    await until(page, () => !window.__qh.state.unsent.has('note-a'));
    assert.equal(await fake(page, () => window.__qh.state.current.object_id), 'note-b');
    if (when === 'at once') {
      await page.clock.runFor(400);
      assert.match(await fake(page, () => window.__fake.cache.get('draft:note-b') ?? ''), /in b/, 'Beta\'s draft timer still runs');
      await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
      await page.clock.runFor(2000);
    } else {
      await page.clock.runFor(100);
    }
    await until(page, () => /in b/.test(window.__fake.notes.get('note-b').content), null, 5000)
      .catch(() => {});
    assert.match((await nasNote(page, 'note-b')).content, /second text in b/, `${when}: Beta's edit was saved`);
    await page.close();
  }
});

// "This device": the notes live in the store on disk; a write that fails there must not pass for kept.
const device = {
  accounts_load: () => [{ url: 'local', user: 'This device', insecure: false, local: true }],
  accounts_save: () => null,
  lock_check: () => false,
  update_supported: () => false,
  // The store is listed without the notes' texts; a note's text is read from its file.
  local_list: () => ({
    meta: { version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }], favorites: [], todos: [], subs: [] },
    notes: ['one', 'two'].map((id, i) => ({ object_id: id, title: id, parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 2 + i, brief: '', attachment: null, tag: [] })),
    broken: [],
  }),
  local_note: (a) => ({ object_id: a.id, title: a.id, parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 2, content: `<p>${a.id} text</p>`, brief: '', attachment: null, tag: [] }),
  local_put_meta: () => null,
  local_put_note: (a) => {
    if (window.__diskFull) throw 'Could not save on this device: No space left on device';
    (window.__disk ??= {})[a.id] = JSON.parse(a.json);
    return null;
  },
};

test('"This device": a failed write keeps the person on the note with the error, and the next save writes it', async () => {
  const page = await openUi(browser, server.url, { handlers: device });
  await page.waitForFunction(() => document.querySelectorAll('#notes [data-id]').length === 2);
  await page.click('#notes [data-id="one"]');
  await waitInPage(page, async () => (await import('./state.js')).state.current?.shownHtml !== undefined);
  await page.evaluate(() => { window.__diskFull = true; });
  const body = page.frameLocator('#content').locator('body');
  await body.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' must survive');
  const saved = await page.evaluate(async () => (await import('./saving.js')).save());
  const status = await statusText(page);
  assert.doesNotMatch(status, /kept on this device/, 'nothing was kept');
  assert.match(status, /No space left on device/);
  assert.equal(saved, false, 'the person stays on the note');
  // Opening another note is refused while the edit is only in memory.
  await page.click('#notes [data-id="two"]');
  await realPause(300);
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.current?.object_id), 'one');
  assert.match(await frameText(page), /must survive/);
  // The disk has room again: the next save writes the edit.
  await page.evaluate(() => { window.__diskFull = false; });
  assert.equal(await page.evaluate(async () => (await import('./saving.js')).save()), true);
  assert.match(await page.evaluate(() => window.__disk?.one?.content ?? ''), /must survive/);
  await page.close();
});

test('the unsent-edit run of one account sends nothing through the next account\'s sign-in', async () => {
  const page = await openFake(browser, server.url);
  const index = { notes: [fakeNote('a1')], books: [{ object_id: 'b1', title: '', preset: true }], favorites: [], presetBook: 'b1', tags: [], todos: [] };
  const draft = (id, text) => JSON.stringify({ id, ver: 'v1', title: `Alice ${id}`, content: `<p>${text}</p>`, parent_id: 'b1' });
  await page.evaluate(({ index, drafts }) => {
    const fake = window.__fake;
    fake.accounts = {
      alice: { books: index.books, notes: [...index.notes] },
      bob: { books: index.books, notes: [] },
    };
    // Two notes made with ＋ while offline: each is created, then its text is sent.
    fake.caches = { alice: new Map([['index', JSON.stringify(index)], ['drafts', JSON.stringify(['new-1', 'new-2'])], ...drafts]) };
  }, { index, drafts: [['draft:new-1', draft('new-1', 'alice first')], ['draft:new-2', draft('new-2', 'alice second')]] });
  const log = await page.evaluate(async () => {
    const fake = window.__fake;
    const { signIn } = await import('./signin.js');
    fake.hold('Note.create');
    await signIn({ url: 'nas.test', user: 'alice', insecure: false });
    for (let i = 0; i < 100 && !fake.count('Note.create'); i++) await new Promise((r) => setTimeout(r, 20));
    // Alice's first creation is on its way when the person switches to Bob.
    await signIn({ url: 'nas.test', user: 'bob', insecure: false });
    fake.release('Note.create');
    await new Promise((r) => setTimeout(r, 1500));
    return fake.log.filter((e) => e.key.startsWith('Note.') && e.key !== 'Note.list').map((e) => ({ key: e.key, user: e.user, params: e.params }));
  });
  const asBob = log.filter((e) => e.user === 'bob');
  assert.deepEqual(asBob, [], `alice's edits went through bob's sign-in: ${JSON.stringify(asBob)}`);
  assert.ok(log.some((e) => e.key === 'Note.create' && e.user === 'alice'));
  await page.close();
});

test('a note opened after another is the same tree a fresh load of it builds; nothing of the last one stays', async () => {
  // Shapes a note can take that reach past its body: attributes on <html> and <body>, nodes after
  // </body> and </html>, head elements and a frameset where the body is, content parsed without scripts.
  const shapes = [
    '<html lang="xx" data-a="1"><body class="old" style="margin:40px"><p>attributes</p>',
    '<p>tail</p></body><!--after body--></html><!--after html-->',
    '<title>t</title><meta name="x" content="y"><style>p{color:red}</style><base href="https://example.org/"><p>head things</p>',
    '<frameset><frame></frameset><noscript><p>shown</p></noscript><template><b>t</b></template>',
    '<form><input name="parentNode"><input name="childNodes"></form><img name="documentElement"><img name="head">',
  ];
  const tall = '<p>line</p>'.repeat(300);
  const notes = [
    { object_id: 'note-tall', title: 'Tall', content: tall, mtime: 9 },
    { object_id: 'note-tall2', title: 'Tall too', content: tall, mtime: 10 },
    ...shapes.map((content, i) => ({ object_id: 'note-' + i, title: 'Shape ' + i, content, mtime: 8 - i })),
  ];
  const page = await boot({ notes });
  // The frame's document as text, or what a fresh load of the same note builds in a frame sandboxed like it.
  const snapshot = (fresh) => fake(page, async (fresh) => {
    const text = (doc) => [...doc.childNodes].map((n) => (n.nodeType === 1 ? n.outerHTML : n.nodeName + ':' + (n.nodeValue ?? ''))).join('|');
    if (!fresh) return text(document.getElementById('content').contentDocument);
    const { frameDocument } = await import('./editor.js');
    const bare = document.createElement('iframe');
    bare.setAttribute('sandbox', 'allow-same-origin');
    const loaded = new Promise((r) => bare.addEventListener('load', r, { once: true }));
    bare.srcdoc = frameDocument(window.__qh.state.current.content, false);
    document.body.append(bare);
    await loaded;
    const built = text(bare.contentDocument);
    bare.remove();
    return built;
  }, fresh);
  const shown = () => snapshot(false);
  const freshly = () => snapshot(true);

  await open(page, 'note-tall');
  const first = await fake(page, () => { window.__firstDoc = document.getElementById('content').contentDocument; return true; });
  assert.equal(first, true);
  for (const [i] of shapes.entries()) {
    await open(page, 'note-' + i);
    assert.equal(await shown(), await freshly(), `shape ${i}`);
  }
  // A long note read halfway: the next one starts at its top.
  await open(page, 'note-tall');
  assert.equal(await shown(), await freshly());
  await fake(page, () => { document.getElementById('content').contentDocument.documentElement.scrollTop = 2000; });
  assert.ok(await fake(page, () => document.getElementById('content').contentDocument.documentElement.scrollTop) > 0);
  await open(page, 'note-tall2');
  assert.equal(await fake(page, () => document.getElementById('content').contentDocument.documentElement.scrollTop), 0);
  assert.equal(await fake(page, () => document.getElementById('content').contentDocument === window.__firstDoc), true, 'the document was reused');
  assert.equal(await fake(page, () => document.getElementById('content').contentDocument.querySelectorAll('meta[http-equiv="Content-Security-Policy"]').length), 1);
  await page.close();
});

test('moving the open note keeps the version its text is based on: a change made elsewhere meets the conflict dialog', async () => {
  const page = await boot();
  await open(page, 'note-a');
  // Another device changes Alpha after it was opened here.
  await fake(page, () => {
    const n = window.__fake.notes.get('note-a');
    n.content = '<p>first text theirs</p>';
    n.ver = 'v-elsewhere';
  });
  await fake(page, () => {
    const picker = document.getElementById('move');
    picker.value = 'book-2';
    picker.dispatchEvent(new Event('change'));
  });
  await until(page, () => document.getElementById('status').textContent === 'Moved');
  assert.equal((await nasNote(page, 'note-a')).parent_id, 'book-2');
  await typeInBody(page, ' mine');
  await page.clock.runFor(1600);
  await until(page, () => !!document.querySelector('#conflict-dialog[open]') || document.getElementById('status').textContent === 'Saved', null, 5000);
  assert.match((await nasNote(page, 'note-a')).content, /theirs/, 'the other device\'s words are not overwritten');
  assert.ok(await page.$('#conflict-dialog[open]'), 'the person chooses');
  await page.close();
});

test('moving the open note nobody else changed: the next save goes through without a dialog', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await fake(page, () => {
    const picker = document.getElementById('move');
    picker.value = 'book-2';
    picker.dispatchEvent(new Event('change'));
  });
  await until(page, () => document.getElementById('status').textContent === 'Moved');
  await typeInBody(page, ' mine');
  await page.clock.runFor(1600);
  await until(page, () => document.getElementById('status').textContent === 'Saved', null, 5000);
  const n = await nasNote(page, 'note-a');
  assert.deepEqual([n.content, n.parent_id], ['<p>first text mine</p>', 'book-2']);
  await page.close();
});

// Actions that replace, remove or rewrite the open note, each with the request that does it.
const ACTIONS = [
  { name: 'the bin', held: (c) => c.method === 'delete', start: (page) => page.click('#trash') },
  { name: 'the archive', held: (c) => c.method === 'set' && c.params.tag !== undefined, start: (page) => page.click('#archive') },
  {
    name: 'restoring a version',
    held: (c) => c.method === 'restore',
    start: (page) => fake(page, async () => {
      const history = await import('./history.js');
      await history.openHistory();
      await history.showVersion({ version: 'v1' }, 'then');
      history.restoreVersion();
    }),
  },
  {
    name: 'deleting a photo',
    held: (c) => c.method === 'set' && c.params.attachment !== undefined,
    start: (page) => fake(page, async () => {
      const media = await import('./media.js');
      media.deleteMedia(Object.entries(window.__qh.state.current.attachment));
    }),
  },
];

test('an action on the open note takes typing away while its request is on its way and gives it back when the request fails', async () => {
  const problems = [];
  const check = (ok, text) => { if (!ok) problems.push(text); };
  for (const action of ACTIONS) {
    for (const outcome of ['done', 'failed']) {
      const label = `${action.name}, ${outcome}`;
      const page = await boot({ notes: [
        { object_id: 'note-a', title: 'Alpha', content: PHOTO, attachment: { f1: { name: 'p.jpg', type: 'image', ref: 'cmVmMQ==' } } },
        { object_id: 'note-b', title: 'Beta', content: '<p>second text</p>' },
      ] });
      await page.evaluate(() => {
        window.__qhStandIn.handlers.attachment = () => 'data:image/png;base64,iVBORw0KGgo=';
        const answer = window.__fake.answer.bind(window.__fake);
        window.__fake.answer = (api, method, p) => {
          if (api === 'Note.Version' && method === 'restore') {
            const n = window.__fake.notes.get(p.object_id);
            n.content = '<p>old text</p>';
            n.ver = window.__fake.nextVer();
            return { ver: n.ver, title: n.title };
          }
          return answer(api, method, p);
        };
      });
      await open(page, 'note-a');
      await typeInBody(page, ' before');
      await fake(page, (src) => { window.__fake.hold = window.__fake.match = new Function(`return ${src}`)(); }, String(action.held));
      const started = action.start(page);
      await until(page, () => window.__fake.held.length === 1, null, 5000);
      const modeDuring = await designMode(page);
      await page.frameLocator('#content').locator('body').click().catch(() => {});
      await page.keyboard.press('Control+End');
      await page.keyboard.type(' during');
      const landed = /during/.test(await frameText(page));
      if (outcome === 'failed') await fake(page, () => { window.__fake.fail = (c) => (window.__fake.match(c) ? 'Could not reach the NAS: timed out' : null); });
      await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
      await started;
      await page.clock.runFor(2000);
      await until(page, () => !/…$/.test(document.getElementById('status').textContent), null, 5000);
      await fake(page, () => { window.__fake.fail = null; });
      const kept = async (word) => new RegExp(word).test((await nasNote(page, 'note-a'))?.content ?? '')
        || new RegExp(word).test(await fake(page, () => window.__fake.cache.get('draft:note-a') ?? ''));
      // (A version restored replaces the text, which stays in the history.)
      if (!(action.name === 'restoring a version' && outcome === 'done')) check(await kept('before'), `${label}: what was typed before is kept`);
      check(!landed || (await kept('during')), `${label}: words typed during the request are kept`);
      check(modeDuring === 'off', `${label}: no typing while the request is on its way`);
      if (outcome === 'failed') {
        check(await fake(page, () => window.__qh.state.current?.object_id === 'note-a'), `${label}: the note stays open`);
        check(await designMode(page) === 'on', `${label}: the note takes typing again`);
        check(await fake(page, () => !document.getElementById('title').readOnly), `${label}: so does its title`);
      }
      await page.close();
    }
  }
  assert.deepEqual(problems, []);
});

test('a title typed while the note\'s text is still loading is saved, not taken as the note\'s own', async () => {
  const page = await boot();
  // The title field shows before the text has loaded: type into it at that moment.
  await fake(page, () => {
    const title = document.getElementById('title');
    const seen = new MutationObserver(() => {
      if (title.hidden || title.readOnly || window.__qh.state.current?.shownHtml !== undefined) return;
      seen.disconnect();
      title.value += ' renamed';
      title.dispatchEvent(new Event('input'));
    });
    seen.observe(title, { attributes: true });
  });
  await open(page, 'note-a');
  assert.equal(await fake(page, () => document.getElementById('title').value), 'Alpha renamed');
  await page.clock.runFor(1600);
  await until(page, () => document.getElementById('status').textContent === 'Saved', null, 5000).catch(() => {});
  assert.equal((await nasNote(page, 'note-a')).title, 'Alpha renamed');
  await page.close();
});

test('an unsent edit sent while a newer one is typed: the newer one stays listed, then goes out without a dialog', async () => {
  const draft = { id: 'note-a', ver: 'v1', title: 'Alpha', content: '<p>first text kept offline</p>', parent_id: 'book-1' };
  const page = await boot({
    cache: { drafts: JSON.stringify(['note-a']), 'draft:note-a': JSON.stringify(draft) },
    failing: ['set'],
  });
  // The NAS answers again, slowly: opening the note gives up waiting for the draft's send.
  await fake(page, () => { window.__fake.fail = null; window.__fake.hold = (c) => c.method === 'set'; });
  const opening = fake(page, () => window.__qh.editor.openNote(window.__qh.state.notes.find((n) => n.object_id === 'note-a')));
  await until(page, () => window.__fake.held.length === 1);
  await page.clock.runFor(1600);
  await opening;
  assert.equal(await frameText(page), 'first text kept offline');
  await typeInBody(page, ' newer');
  await page.clock.runFor(400); // the newer draft is kept
  assert.match(await fake(page, () => window.__fake.cache.get('draft:note-a')), /newer/);
  await fake(page, () => { window.__fake.hold = null; window.__fake.release(); });
  await until(page, () => /kept offline/.test(window.__fake.notes.get('note-a').content));
  await page.clock.runFor(10);
  assert.deepEqual(JSON.parse(await fake(page, () => window.__fake.cache.get('drafts'))), ['note-a'], 'the newer draft is still listed');
  await page.clock.runFor(1600);
  await until(page, () => /newer/.test(window.__fake.notes.get('note-a').content) || !!document.querySelector('#conflict-dialog[open]'), null, 5000);
  assert.equal(await page.$('#conflict-dialog[open]'), null, 'the person is not asked about their own edit');
  assert.match((await nasNote(page, 'note-a')).content, /kept offline newer/);
  await page.close();
});

test('typing on without a pause: the edit is kept as a draft 300 ms after its first unkept key, not only after the last', async () => {
  const page = await boot();
  await open(page, 'note-a');
  await fake(page, () => { window.__fake.hold = (c) => c.method === 'set'; });
  await typeInBody(page, ' a');
  for (const key of 'bcdef') {
    await page.clock.runFor(200);
    await page.keyboard.type(key);
  }
  // A second has gone by with a key every 200 ms: a crash now must not lose all of it.
  assert.match(await fake(page, () => window.__fake.cache.get('draft:note-a') ?? ''), /first text ab/);
  await page.close();
});

test('"This device": an edit is written to the store at the draft\'s delay, not only at the save\'s', async () => {
  const page = await openUi(browser, server.url, { handlers: device });
  await page.waitForFunction(() => document.querySelectorAll('#notes [data-id]').length === 2);
  await page.click('#notes [data-id="one"]');
  await waitInPage(page, async () => (await import('./state.js')).state.current?.shownHtml !== undefined);
  const body = page.frameLocator('#content').locator('body');
  await body.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' safe soon');
  await realPause(800); // past the draft's 300 ms (and its write), well before the save's 1.5 s
  assert.match(await page.evaluate(() => window.__disk?.one?.content ?? ''), /safe soon/);
  await page.close();
});
