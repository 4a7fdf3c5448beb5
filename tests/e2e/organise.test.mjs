// Tags, the archive, the recycle bin, to-dos, sharing, history and attachments in
// the real window against the test NAS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startProgram, startNas, until, ROOT } from './webdriver.mjs';
import { signIn, openById } from './notes.mjs';

let nas, program;
before(async () => {
  nas = await startNas({ seed: 'demo', certificate: 'selfsigned' });
  program = await startProgram();
  await signIn(program.session, nas);
});
after(async () => {
  await program?.stop();
  program?.home.remove();
  await nas?.close();
});

const stored = (id) => nas.control.note({ object_id: id }).note;
const ENTER = '\uE007';

/** Selects a view in the left column. */
const view = (s, key) => s.run(`(await import('./list.js')).selectNav(args[0], true); return true;`, [key]);
/** Presses a button of the interface, as a click event in the page. */
const press = (s, css) => s.run(`const el = document.querySelector(args[0]); if (!el) return false; el.click(); return true;`, [css])
  .then((ok) => assert.ok(ok, `no ${css}`));
const shown = (s) => s.run(`const { state } = await import('./state.js'); return state.shownNotes.map((n) => n.object_id);`);

test('tag a note, archive it, find it under Archive, delete it and restore it from the bin; complete a sub-task', async () => {
  const s = program.session;
  await openById(s, 'note-02');
  await s.type('#tag-input', 'errands' + ENTER);
  await until(() => stored('note-02').tag.includes('errands'), 20000);
  await s.waitFor(`return [...document.querySelectorAll('#tag-chips button')].some((b) => b.textContent.startsWith('errands'))`);

  await press(s, '#archive');
  await until(() => stored('note-02').tag.includes('Archived'), 20000);
  await view(s, 'all');
  assert.ok(!(await shown(s)).includes('note-02'));
  await view(s, 'archive');
  assert.ok((await shown(s)).includes('note-02'));

  await openById(s, 'note-02');
  await press(s, '#trash');
  await until(() => stored('note-02').recycle === true, 20000);
  await view(s, 'bin');
  assert.ok((await shown(s)).includes('note-02'));
  await openById(s, 'note-02');
  await press(s, '#restore');
  await s.waitFor(`return document.getElementById('status').textContent === 'Restored'`, 30000);
  assert.equal(stored('note-02').recycle, false);

  await view(s, 'todo');
  await press(s, '#notes .todo[data-todo="todo-trip"] .todo-expand');
  await s.click('#notes .todo[data-todo="todo-trip"] .todo-sub:not(.done) input[type=checkbox]');
  await until(() => nas.control.state({}).todos.find((t) => t.object_id === 'todo-trip-hotel')?.done === true, 20000);
});

test('share publicly and read the link, give a user edit rights, restore an older version', async () => {
  const s = program.session;
  await view(s, 'book:nb-journal');
  await openById(s, 'note-essay');
  await press(s, '#share');
  await press(s, '#share-public');
  await s.waitFor(`return !document.getElementById('share-link-row').hidden`, 30000);
  const link = await s.run(`return document.getElementById('share-link').value`);
  assert.match(link, /\/ns\/sharing\/[0-9a-f]+$/);
  assert.equal(stored('note-essay').acl.public.perm, 'ro');
  await s.waitFor(`return document.getElementById('share-who').options.length > 0`, 30000);
  await s.run(`document.getElementById('share-who').value = 'user:bob'; document.getElementById('share-perm').value = 'rw'; return true;`);
  await press(s, '#share-add');
  await until(() => stored('note-essay').acl.dsm_user?.['1027']?.perm === 'rw', 20000);
  await s.run(`document.getElementById('share-dialog').close(); return true;`);

  const first = stored('note-essay').versions.find((v) => v.commit_msg?.first_version);
  await press(s, '#history');
  await s.waitFor(`return document.querySelectorAll('#history-list .history-item').length > 1`, 30000);
  await press(s, '#history-list .history-item:last-child');
  await s.waitFor(`return !document.getElementById('history-restore').hidden`);
  await press(s, '#history-restore');
  await s.waitFor(`return /^Restored that version/.test(document.getElementById('status').textContent)`, 30000);
  assert.equal(stored('note-essay').content, first.snap.content);
});

test('a photo dropped onto the text is placed where it fell and in the panel after the save; an attachment saves into Downloads', async () => {
  const s = program.session;
  await openById(s, 'note-essay');
  const png = readFileSync(path.join(ROOT, 'tests/nas/fixtures/diagram.png')).toString('base64');
  await s.run(`
    const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
    // Dropped onto the first line of the text, as seen from the column.
    const frame = document.getElementById('content');
    const first = frame.contentDocument.body.firstElementChild.getBoundingClientRect();
    const box = frame.getBoundingClientRect();
    const at = { clientX: box.left + first.left + 4, clientY: box.top + first.top + first.height / 2 };
    const col = document.getElementById('note-col');
    col.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true, ...at }));
    col.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, ...at }));
    return true;`, [png]);
  await until(() => Object.values(stored('note-essay').attachment ?? {}).some((f) => f.name === 'dropped.png'), 30000);
  const ref = Object.values(stored('note-essay').attachment).find((f) => f.name === 'dropped.png').ref;
  assert.ok(ref);
  await until(() => stored('note-essay').content.includes(`ref="${ref}"`), 30000);
  // Placed after the block it fell on: the first one.
  const placedAt = await s.run(`const body = document.getElementById('content').contentDocument.body;
    return [...body.children].findIndex((el) => el.querySelector('img[ref="' + args[0] + '"]'))`, [ref]);
  assert.equal(placedAt, 1);
  await s.waitFor(`const img = document.getElementById('content').contentDocument.querySelector('img[ref="${ref}"]');
    return !!img && img.getAttribute('src').startsWith('data:image/')`, 30000);
  await press(s, '#media');
  await s.waitFor(`return [...document.querySelectorAll('#media-panel .media-cell img')].some((i) => i.alt === 'dropped.png')`);

  await openById(s, 'note-photos');
  await press(s, '#media');
  await press(s, '#media-panel .media-file .media-file-download');
  await s.waitFor(`return /^Saved to Downloads\\//.test(document.getElementById('status').textContent)`, 30000);
  const downloads = path.join(program.home.dir, 'Downloads');
  await until(() => existsSync(downloads) && readdirSync(downloads).includes('route map.pdf'), 10000);
  assert.deepEqual(readFileSync(path.join(downloads, 'route map.pdf')), readFileSync(path.join(ROOT, 'tests/nas/fixtures/route-map.pdf')));
});
