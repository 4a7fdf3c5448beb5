// Notebooks: the dialog's create, rename and delete, moving the open note, and
// walking the list with the arrow keys.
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
  books: [{ object_id: 'b1', title: '', preset: true }, { object_id: 'b2', title: 'Work' }, { object_id: 'sb', title: 'Theirs', perm: 'rw' }],
  notes: [note('a', { mtime: 9 }), note('b', { mtime: 8, parent_id: 'b2' }), note('c', { mtime: 7, parent_id: 'b2', recycle: true })],
};

async function live(page) {
  await useAccount(page);
  await page.evaluate(async (account) => {
    Object.assign(window.__fake, structuredClone(account));
    await (await import('./offline.js')).goLive(false);
  }, ACCOUNT);
}

/** Opens the dialog by its button, types a name, and closes it with an answer. */
async function answerDialog(page, opener, answer, name) {
  await page.click(opener);
  const shown = await page.evaluate(() => ({
    title: document.getElementById('book-title').textContent,
    name: document.getElementById('book-name').value,
    del: !document.getElementById('book-delete').hidden,
    hint: document.getElementById('book-hint').hidden ? '' : document.getElementById('book-hint').textContent,
  }));
  // The status line goes "Saving…" and then to the outcome: watch it from
  // before the dialog closes, so the wait cannot end before the change starts.
  await page.evaluate(({ answer, name }) => {
    if (name !== undefined) document.getElementById('book-name').value = name;
    const status = document.getElementById('status');
    window.__statuses = [];
    new MutationObserver(() => window.__statuses.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
    document.getElementById('book-dialog').close(answer);
  }, { answer, name });
  await page.waitForFunction(() => {
    const seen = window.__statuses;
    const saving = seen.indexOf('Saving…');
    return saving >= 0 && seen.slice(saving + 1).some((text) => text !== 'Saving…');
  });
  return shown;
}

const writes = (page) => page.evaluate(() => window.__fake.log.filter((e) => e.post).map((e) => [e.key, e.params]));

test('the notebook dialog creates, renames and deletes, and never offers to delete the default notebook', async () => {
  const page = await openFake(browser, server.url);
  await live(page);
  await page.evaluate(() => { window.__fake.log = []; });

  const created = await answerDialog(page, '#book-new', 'save', '  Ideas  ');
  assert.deepEqual(created, { title: 'New notebook', name: '', del: false, hint: '' });
  const made = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    return { key: state.navKey, book: state.books.find((b) => b.title === 'Ideas')?.object_id };
  });
  assert.equal(made.key, `book:${made.book}`, 'the view becomes the new notebook');

  // The default notebook: renaming it is offered, deleting it is not.
  await page.evaluate(async () => (await import('./list.js')).selectNav('book:b1', true));
  const preset = await answerDialog(page, '#book-edit', 'save', '');
  assert.deepEqual(preset, { title: 'Rename notebook', name: '', del: false, hint: '' });

  // Work: an unchanged name sends nothing; a new one is sent; deleting warns about its notes, the bin's counted.
  await page.evaluate(async () => (await import('./list.js')).selectNav('book:b2', true));
  const same = await answerDialog(page, '#book-edit', 'save', 'Work');
  assert.deepEqual(same, { title: 'Rename notebook', name: 'Work', del: true, hint: 'Deleting moves its 2 notes to the recycle bin.' });
  await answerDialog(page, '#book-edit', 'save', 'Office');
  await answerDialog(page, '#book-edit', 'delete');
  assert.equal(await page.evaluate(async () => (await import('./state.js')).state.navKey), 'all');

  const commit = { device: 'desktop' };
  assert.deepEqual(await writes(page), [
    ['Notebook.create', { title: 'Ideas', commit_msg: commit }],
    ['Notebook.set', { object_id: 'b2', title: 'Office', commit_msg: commit }],
    ['Notebook.delete', { object_id: 'b2' }],
  ]);
  // Each change is followed by a refresh: the notes of the deleted notebook are in the bin now.
  const after = await page.evaluate(async () => (await import('./state.js')).state.notes.filter((n) => n.recycle).map((n) => n.object_id).sort());
  assert.deepEqual(after, ['b', 'c']);

  await page.evaluate(() => { window.__fake.fail['Notebook.create'] = 'DSM error 1001'; });
  await answerDialog(page, '#book-new', 'save', 'Broken');
  assert.equal(await page.textContent('#status'), 'Could not change notebooks: DSM error 1001');
  await page.close();
});

test('moving the open note: the picker lists own notebooks, sends the notebook alone, and goes back on failure', async () => {
  const page = await openFake(browser, server.url);
  await live(page);
  const state = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const { openNote } = await import('./editor.js');
    await openNote(state.notes.find((n) => n.object_id === 'a'));
    const picker = document.getElementById('move');
    return { hidden: picker.hidden, options: [...picker.options].map((o) => [o.value, o.text]), value: picker.value };
  });
  assert.deepEqual(state, { hidden: false, options: [['b1', 'Default notebook'], ['b2', 'Work']], value: 'b1' });

  await page.evaluate(() => { window.__fake.log = []; });
  const moved = await page.evaluate(async () => {
    const { state } = await import('./state.js');
    const picker = document.getElementById('move');
    picker.value = 'b2';
    picker.dispatchEvent(new Event('change'));
    while (document.getElementById('status').textContent !== 'Moved') await new Promise((r) => setTimeout(r, 10));
    const entry = state.notes.find((n) => n.object_id === 'a');
    return { status: document.getElementById('status').textContent, entry: [entry.parent_id, entry.ver], open: [state.current.parent_id, state.current.ver] };
  });
  assert.equal(moved.status, 'Moved');
  assert.deepEqual(moved.entry, ['b2', moved.open[1]]);
  assert.deepEqual(moved.open[0], 'b2');
  assert.deepEqual(await writes(page), [['Note.set', { object_id: 'a', parent_id: 'b2', commit_msg: { device: 'desktop' } }]]);

  const failed = await page.evaluate(async () => {
    window.__fake.fail['Note.set'] = 'Could not reach the NAS: timed out';
    const picker = document.getElementById('move');
    picker.value = 'b1';
    picker.dispatchEvent(new Event('change'));
    while (!document.getElementById('status').textContent.startsWith('Could not move')) await new Promise((r) => setTimeout(r, 10));
    return { status: document.getElementById('status').textContent, value: picker.value };
  });
  assert.deepEqual(failed, { status: 'Could not move: Could not reach the NAS: timed out', value: 'b2' });
  await page.close();
});

test('Up and Down open the previous and next note, the first with none open, and stop at either end', async () => {
  const page = await openFake(browser, server.url);
  await live(page);
  // The open note once the key is handled: waits until it is `expected`, and
  // answers what is open if that never comes.
  const opened = async (key, expected, from = '#search') => {
    await page.focus(from);
    await page.keyboard.press(key);
    const current = () => page.evaluate(async () => (await import('./state.js')).state.current?.object_id ?? null);
    for (const end = Date.now() + 5000; Date.now() < end && (await current()) !== expected;) await new Promise((r) => setTimeout(r, 20));
    return current();
  };
  assert.equal(await opened('ArrowDown', 'a'), 'a', 'no note open: the first');
  assert.equal(await opened('ArrowUp', 'a'), 'a', 'nothing before the first');
  assert.equal(await opened('ArrowDown', 'b', '#notes .note-row.active'), 'b');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.row-title')?.textContent), 'b', 'the row took the focus');
  assert.equal(await opened('ArrowDown', 'b', '#notes .note-row.active'), 'b', 'nothing after the last');
  assert.equal(await opened('ArrowUp', 'a'), 'a');
  await page.close();
});
