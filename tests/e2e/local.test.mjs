// "This device" in the real window: notes written from the window are on disk,
// survive a restart, and come back from an export after everything was deleted.
// Every check of what was kept reads the store's own files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startProgram, throwawayHome } from './webdriver.mjs';

const ENTER = '\uE007';
let home, program, session, store;

before(async () => {
  home = throwawayHome();
  store = path.join(home.env.XDG_DATA_HOME, 'net.corvale.quillhaven', 'local');
  program = await startProgram({ home });
  session = program.session;
});

after(async () => {
  if (process.env.QH_SCREENSHOT && session) await session.screenshotTo(process.env.QH_SCREENSHOT).catch(() => {});
  await program?.stop();
  home?.remove();
});

async function until(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Typing into an element without clearing it first (the note frame's body).
const typeInto = async (css, text) => session.cmd('POST', `/element/${await session.find(css)}/value`, { text });
const statusText = () => session.text('#status');

// The notes on disk, by title.
function disk() {
  const dir = path.join(store, 'notes');
  const notes = existsSync(dir) ? readdirSync(dir).filter((n) => n.endsWith('.json')).map((n) => JSON.parse(readFileSync(path.join(dir, n), 'utf8'))) : [];
  return Object.fromEntries(notes.map((n) => [n.title, n]));
}

// What the window's list holds, through the same routing the interface uses.
const listed = () => session.run(`
  const { ns } = await import('./rpc.js');
  const { notes } = await ns('Note', 3, 'list', { offset: 0, limit: 10000, field: { attachment: true } });
  return notes.map((n) => ({ title: n.title, recycle: n.recycle, tag: n.tag, files: Object.values(n.attachment || {}).map((a) => a.name) }))
    .sort((a, b) => a.title.localeCompare(b.title));`);

async function restart() {
  await program.stop();
  program = await startProgram({ home });
  session = program.session;
}

async function writeNote(title, body) {
  await session.click('#new');
  await session.waitFor(`return !document.getElementById('title').hidden;`);
  await session.type('#title', title);
  await session.cmd('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': await session.find('#content') } });
  await typeInto('body', body);
  await session.cmd('POST', '/frame/parent', {});
  await until(`"${title}" on disk`, () => disk()[title]?.content?.includes(body));
}

test('notes made in the window are on disk, one file each, and still there after a restart', async () => {
  await session.waitFor(`const el = document.getElementById('login'); return !!el && !el.hidden;`, 30000);
  await session.click('#local-start');
  await session.waitFor(`return document.getElementById('notes').textContent.includes('Welcome to Quillhaven');`);
  assert.ok(disk()['Welcome to Quillhaven']);

  await writeNote('Shopping', 'Milk and bread');
  await typeInto('#tag-input', `groceries${ENTER}`);
  await until('the tag on disk', () => disk().Shopping?.tag?.includes('groceries'));
  // The attach command as the media panel sends it, for the open note.
  const attached = await session.run(`
    const { rpc } = await import('./rpc.js');
    const { state } = await import('./state.js');
    const note = state.current;
    const res = await rpc('attach', { objectId: note.object_id, ver: note.ver, token: null, files: [{ name: 'receipt.pdf', data: 'AQIDBAU=' }] });
    return Object.values(res.attachment);`);
  assert.deepEqual(attached, [{ name: 'receipt.pdf', type: 'binary', size: 5 }]);
  const shopping = await until('the attachment on disk', () => {
    const note = disk().Shopping;
    return note && Object.keys(note.attachment ?? {}).length === 1 ? note : null;
  });
  const [fileId] = Object.keys(shopping.attachment);
  assert.deepEqual([...readFileSync(path.join(store, 'files', shopping.object_id, fileId))], [1, 2, 3, 4, 5]);

  await writeNote('Scratch', 'Throw this away');
  await session.click('#trash');
  await until('the note in the recycle bin on disk', () => disk().Scratch?.recycle === true);
  const before = await listed();
  assert.deepEqual(before.map((n) => n.title), ['Scratch', 'Shopping', 'Welcome to Quillhaven']);

  // Quit and start again: the program opens "This device" by itself.
  await restart();
  await session.waitFor(`return document.getElementById('notes').textContent.includes('Shopping');`, 30000);
  assert.deepEqual(await listed(), before);
  assert.deepEqual(before.find((n) => n.title === 'Shopping'), { title: 'Shopping', recycle: false, tag: ['groceries'], files: ['receipt.pdf'] });
});

test('export, delete everything, restore: everything is back', async () => {
  const before = await listed();
  const onDisk = disk();

  await session.click('#settings');
  await session.waitFor(`return !document.getElementById('set-local').hidden;`);
  await session.click('#export-local');
  const exported = await until('the export', async () => {
    const text = await statusText();
    return /^(Exported|Could not)/.test(text) ? text : null;
  });
  const folder = readdirSync(path.join(home.dir, 'Downloads')).find((n) => n.startsWith('Quillhaven export '));
  assert.equal(exported, `Exported all notes to Downloads/${folder}. Open index.html there to read them.`);
  const archive = path.join(home.dir, 'Downloads', folder, 'Quillhaven backup.zip');
  assert.ok(existsSync(path.join(home.dir, 'Downloads', folder, 'index.html')));
  await session.run(`document.getElementById('settings-dialog').close(); return null;`);

  // Every note deleted for good, through the calls the interface makes.
  await session.run(`
    const { ns } = await import('./rpc.js');
    const { refreshIndex } = await import('./offline.js');
    const { notes } = await ns('Note', 3, 'list', { offset: 0, limit: 10000 });
    for (const n of notes) await ns('Note', 3, 'delete', { object_id: n.object_id, recycle: false }, true);
    await refreshIndex(true);
    return null;`);
  assert.deepEqual(await listed(), []);
  assert.deepEqual(disk(), {});

  // Restore through the picker: the file chosen is the backup just made.
  await session.run(`document.getElementById('restore-input').hidden = false; return null;`);
  await typeInto('#restore-input', archive);
  const restored = await until('the restore', async () => {
    const text = await statusText();
    return /^(Restored|Could not)/.test(text) ? text : null;
  });
  assert.equal(restored, `Restored ${before.length} notes.`);
  assert.deepEqual(await listed(), before);
  assert.deepEqual(disk(), onDisk);
  const shopping = onDisk.Shopping;
  for (const fileId of Object.keys(shopping.attachment)) {
    assert.ok(existsSync(path.join(store, 'files', shopping.object_id, fileId)));
  }
  await session.waitFor(`return document.getElementById('notes').textContent.includes('Shopping');`);
});
