// Tags, the archive tag, the recycle bin and the one-at-a-time rule for note actions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, waitInPage } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS, shownIds, statusText, nsCalls } from './signed-in.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const COMMIT = { device: 'desktop' };

async function open(t, notes, extra = {}) {
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes }, ...extra });
  t.after(() => page.close());
  await page.evaluate(async () => {
    (await import('./tags.js')).wireTags();
    (await import('./actions.js')).wireActions();
  });
  return page;
}

/** Makes a note the open one without the editor: what the tag row and the bar act on. */
function setOpen(page, id) {
  return page.evaluate(async (nid) => {
    const { state } = await import('./state.js');
    const n = state.notes.find((x) => x.object_id === nid);
    state.current = { ...n, content: `<p>${nid}</p>`, tag: [...(n.tag ?? [])] };
    (await import('./tags.js')).showTags();
  }, id);
}

test('archiving and unarchiving rewrite the tags with a conflict check; the note moves between views', async (t) => {
  const page = await open(t, [note('a', { tag: ['archived', 'work'], ver: 'va' }), note('b', { tag: ['ARCHIVED', 'x', 'Archived'], ver: 'vb' }), note('c')]);
  assert.deepEqual((await shownIds(page)).sort(), ['c']);

  await page.evaluate(async () => (await import('./actions.js')).archive('a', true));
  await page.evaluate(async () => (await import('./actions.js')).archive('b', false));
  const sets = await nsCalls(page, 'Note.set');
  assert.deepEqual(sets.map((c) => [c.version, c.post, c.params]), [
    [3, true, { object_id: 'a', tag: ['work', 'Archived'], ver: 'va', check_conflict: true, commit_msg: COMMIT }],
    [3, true, { object_id: 'b', tag: ['x'], ver: 'vb', check_conflict: true, commit_msg: COMMIT }],
  ]);
  assert.equal(await statusText(page), 'Moved out of the archive');
  assert.deepEqual((await shownIds(page)).sort(), ['b', 'c']);
  await page.click('#notebooks .nav-item[data-key="archive"]');
  assert.deepEqual(await shownIds(page), ['a']);

  // The row menu offers the way back.
  await page.click('#notes .note-row', { button: 'right' });
  assert.equal(await page.textContent('#row-archive'), 'Unarchive');
});

test('adding "a, b, a" to a note tagged "b" sends its tags followed by "a"; a chip removes its tag', async (t) => {
  const page = await open(t, [note('n', { tag: ['b'] }), note('m', { tag: ['zeta'] })]);
  await setOpen(page, 'n');
  assert.deepEqual(await page.$$eval('#tag-suggest option', (os) => os.map((o) => o.value)), ['zeta']);
  await page.fill('#tag-input', 'a, b, a');
  await page.press('#tag-input', 'Enter');
  await page.waitForFunction(() => window.__ns.calls('Note.set').length === 1);
  assert.deepEqual((await nsCalls(page, 'Note.set'))[0].params.tag, ['b', 'a']);
  await page.waitForFunction(() => document.querySelectorAll('#tag-chips button').length === 2);
  assert.equal(await page.inputValue('#tag-input'), '');

  await page.click('#tag-chips button[aria-label="Remove tag b"]');
  await page.waitForFunction(() => window.__ns.calls('Note.set').length === 2);
  assert.deepEqual((await nsCalls(page, 'Note.set'))[1].params.tag, ['a']);
  const tags = await page.evaluate(async () => (await import('./state.js')).state.tags.map((x) => [x.title, x.items]));
  assert.deepEqual(tags, [['a', ['n']], ['zeta', ['m']]]);
});

test('a second action while one is on its way is refused and sends nothing', async (t) => {
  const page = await open(t, [note('a'), note('b')]);
  await page.evaluate(() => window.__ns.hold('Note.delete'));
  await page.evaluate(async () => {
    const { trash } = await import('./actions.js');
    trash('a');
    await trash('b');
  });
  assert.equal(await statusText(page), "One moment: the last change is still on its way. Try again when it's done.");
  await page.evaluate(() => window.__ns.release('Note.delete'));
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Moved to the recycle bin');
  assert.deepEqual((await nsCalls(page, 'Note.delete')).map((c) => c.params), [{ object_id: 'a', recycle: true }]);
  assert.deepEqual(await shownIds(page), ['b']);
});

test('the row menu asks before moving to the bin; the bar does not', async (t) => {
  const page = await open(t, [note('a', { title: '' }), note('b')]);
  await page.click('#notes .note-row >> nth=0', { button: 'right' });
  await page.click('#row-delete');
  assert.equal(await page.textContent('#confirm-text'), 'Delete “Untitled”? It goes to the recycle bin.');
  await page.click('#confirm-dialog button[value="cancel"]');
  await page.waitForSelector('#confirm-dialog:not([open])', { state: 'attached' });
  assert.equal((await nsCalls(page, 'Note.delete')).length, 0);

  await page.click('#notes .note-row >> nth=0', { button: 'right' });
  await page.click('#row-delete');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => window.__ns.calls('Note.delete').length === 1);

  await setOpen(page, 'b');
  await page.evaluate(() => { document.getElementById('bar').hidden = false; });
  await page.click('#trash');
  await page.waitForFunction(() => window.__ns.calls('Note.delete').length === 2);
  assert.equal(await page.evaluate(() => document.getElementById('confirm-dialog').open), false);
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.current), null);
});

test('emptying the bin stops where the NAS stopped answering and says how far it got', async (t) => {
  const bin = ['t1', 't2', 't3', 't4', 't5'].map((id) => note(id, { recycle: true }));
  const page = await open(t, [...bin, note('theirs', { recycle: true, perm: 'ro' }), note('kept')]);
  await page.click('#notebooks .nav-item[data-key="bin"]');
  assert.equal(await page.isVisible('#empty-bin'), true);
  await page.evaluate(() => {
    let n = 0;
    window.__ns.fail['Note.delete'] = () => (++n > 2 ? 'Could not reach the NAS: timed out' : '');
  });
  await page.click('#empty-bin');
  assert.equal(await page.textContent('#confirm-text'), 'Delete 5 notes in the recycle bin forever? This cannot be undone.');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => /^Stopped/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), 'Stopped after 2 of 5: Could not reach the NAS: timed out');
  assert.deepEqual((await nsCalls(page, 'Note.delete')).map((c) => c.params),
    ['t1', 't2', 't3'].map((id) => ({ object_id: id, recycle: false })));
  assert.deepEqual((await shownIds(page)).sort(), ['t3', 't4', 't5']);
});

test('restoring from the bin reloads the lists into "All notes" with no note open', async (t) => {
  const page = await open(t, [note('gone', { recycle: true, parent_id: 'nb-deleted' }), note('other')]);
  await page.click('#notebooks .nav-item[data-key="bin"]');
  await setOpen(page, 'gone');
  await page.evaluate(async () => (await import('./actions.js')).restore());
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Restored');
  assert.deepEqual((await nsCalls(page, 'Note.restore')).map((c) => c.params), [{ object_id: 'gone' }]);
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.navKey), 'all');
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.current), null);
  assert.deepEqual((await shownIds(page)).sort(), ['gone', 'other']);
});

test('renaming a tag renames it everywhere and selects it under its new title; deleting returns to all notes', async (t) => {
  const page = await open(t, [note('a', { tag: ['trip'] }), note('b', { tag: ['trip', 'x'] })]);
  await page.click('#notebooks .nav-item[data-key="tag:trip"]');
  await page.click('#book-edit');
  assert.equal(await page.textContent('#book-label'), 'Tag name');
  assert.equal(await page.inputValue('#book-name'), 'trip');
  assert.equal(await page.textContent('#book-delete'), 'Delete tag');
  await page.fill('#book-name', 'Lisbon: 2024');
  await page.click('#book-dialog button[value="save"]');
  await waitInPage(page, async () => (await import('./state.js')).state.navKey === 'tag:Lisbon: 2024');
  assert.deepEqual((await nsCalls(page, 'Tag.set')).map((c) => [c.version, c.params]), [[1, { tag_id: 'trip', title: 'Lisbon: 2024' }]]);
  assert.equal((await nsCalls(page, 'Notebook.create')).length, 0);
  await page.waitForFunction(() => document.getElementById('list-title').textContent === 'Lisbon: 2024');
  assert.deepEqual((await shownIds(page)).sort(), ['a', 'b']);

  await page.click('#book-edit');
  assert.equal(await page.textContent('#book-hint'), 'Deleting removes it from 2 notes; the notes stay.');
  await page.click('#book-delete');
  await waitInPage(page, async () => (await import('./state.js')).state.navKey === 'all');
  assert.deepEqual((await nsCalls(page, 'Tag.delete')).map((c) => c.params), [{ tag_id: 'Lisbon: 2024' }]);
  assert.equal(await page.textContent('#book-label'), 'Notebook name');
});
