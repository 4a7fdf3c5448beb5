// "Your notes" in Settings for "This device", in Chromium with the native side
// stood in for: the export's label, texts and button, and a restore chosen in
// the picker merged into the open notes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { serveUi, launchBrowser, openUi } from './harness.mjs';
import { buildZip } from '../zip/build.mjs';

let server, browser, dir;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
  dir = mkdtempSync(path.join(tmpdir(), 'qh-backup-ui-'));
});
after(async () => {
  await browser?.close();
  await server?.close();
  rmSync(dir, { recursive: true, force: true });
});

const note = (id, title, extra = {}) => ({
  object_id: id, title, parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v2', ctime: 1700000000, mtime: 1700000100,
  content: `<p>${title}</p>`, brief: title, attachment: null, tag: [], ...extra,
});

// "This device" is the saved account, so it opens at start; its store holds one note.
const handlers = {
  accounts_load: () => [{ url: 'local', user: 'This device', insecure: false, local: true }],
  accounts_save: () => null,
  lock_check: () => false,
  update_supported: () => false,
  // The store opens without the notes' texts and reads a note's file when it needs its text.
  local_list: () => ({
    meta: { version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }], favorites: [], todos: [], subs: [] },
    notes: [{ object_id: 'nhere', title: 'Already here', parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 2, brief: '', attachment: null, tag: [] }],
    broken: [],
  }),
  local_note: (a) => window.__disk?.notes?.[a.id]
    ?? (a.id === 'nhere' ? { object_id: 'nhere', title: 'Already here', parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 2, content: '', brief: '', attachment: null, tag: [] } : null),
  local_put_meta: (a) => { (window.__disk ??= { notes: {}, files: {} }).meta = JSON.parse(a.json); return null; },
  local_put_note: (a) => { (window.__disk ??= { notes: {}, files: {} }).notes[a.id] = JSON.parse(a.json); return null; },
  local_file_put: (a) => { (window.__disk ??= { notes: {}, files: {} }).files[`${a.noteId}/${a.fileId}`] = a.data; return null; },
  local_export: (a) => {
    window.__exported = a.label;
    if (window.__exportFails) throw window.__exportFails;
    return `/home/sam/Downloads/Quillhaven export ${a.label}`;
  },
};

async function openDevice() {
  const page = await openUi(browser, server.url, { handlers });
  await page.waitForFunction(() => document.getElementById('notes').textContent.includes('Already here'));
  return page;
}

const status = (page, pattern) => page.waitForFunction((p) => new RegExp(p).test(document.getElementById('status').textContent), pattern.source)
  .then(() => page.textContent('#status'));

test('export all notes: today\'s date as the label, where it went, and the button\'s texts', async () => {
  const page = await openDevice();
  await page.click('#settings');
  assert.equal(await page.isVisible('#set-local'), true);
  await page.click('#export-local');
  assert.match(await status(page, /^Exported/), /^Exported all notes to Downloads\/Quillhaven export \d{4}-\d{2}-\d{2}\. Open index\.html there to read them\.$/);
  const label = await page.evaluate(() => window.__exported);
  const now = new Date();
  assert.equal(label, `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`);
  assert.equal(await page.textContent('#export-local'), 'Exported');
  assert.equal(await page.isEnabled('#export-local'), true);

  await page.evaluate(() => { window.__exportFails = 'There are no notes to export yet'; });
  await page.click('#export-local');
  assert.equal(await status(page, /^Could not/), 'Could not export: There are no notes to export yet');
  assert.equal(await page.textContent('#export-local'), 'Export all notes');
  // The native side's own failure already names the export: said once.
  await page.evaluate(() => { window.__exportFails = 'Could not export: Permission denied'; });
  await page.evaluate(() => document.getElementById('status').textContent = '');
  await page.click('#export-local');
  assert.equal(await status(page, /^Could not/), 'Could not export: Permission denied');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('restore from a backup: merged into the list, with what was already here counted', async () => {
  const meta = JSON.stringify({ version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }], favorites: [], todos: [], subs: [] });
  const zip = path.join(dir, 'Quillhaven backup.zip');
  writeFileSync(zip, buildZip([
    { name: 'meta.json', data: meta },
    { name: 'notes/nhere.json', data: JSON.stringify(note('nhere', 'Changed elsewhere')) },
    { name: 'notes/nplan.json', data: JSON.stringify(note('nplan', 'Garden plan')) },
    { name: 'notes/nsoup.json', data: JSON.stringify(note('nsoup', 'Tomato soup')) },
  ]));
  const page = await openDevice();
  await page.click('#settings');
  await page.click('#restore-local');
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), false, 'Settings closes');
  await page.setInputFiles('#restore-input', zip);
  assert.equal(await status(page, /^(Restored|Could not)/), 'Restored 2 notes. 1 note was already here and kept as is.');
  const listed = await page.textContent('#notes');
  for (const title of ['Already here', 'Garden plan', 'Tomato soup']) assert.ok(listed.includes(title), title);
  assert.ok(!listed.includes('Changed elsewhere'));
  const disk = await page.evaluate(() => window.__disk);
  assert.deepEqual(Object.keys(disk.notes).sort(), ['nplan', 'nsoup']);

  // Something that is not a backup changes nothing.
  writeFileSync(path.join(dir, 'photos.zip'), buildZip([{ name: 'a.jpg', data: 'x' }]));
  await page.click('#settings');
  await page.click('#restore-local');
  await page.setInputFiles('#restore-input', path.join(dir, 'photos.zip'));
  assert.equal(await status(page, /^Could not/), 'Could not restore: This isn\'t a Quillhaven backup. Choose the “Quillhaven backup.zip” from an export.');
  assert.deepEqual(page.errors, []);
  await page.close();
});
