// The Keep import from Settings, as a person runs it, into the demo and into
// "This device": the notes land in the in-memory back end (and, for "This
// device", on disk through the local_* commands) with their labels, dates and photos.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { serveUi, launchBrowser, openUi } from '../ui/harness.mjs';
import { KEEP, NO_DATA } from './page.mjs';

const TAKEOUT = path.join(KEEP, 'streetwriters__notesnook-importer/packages/core/__tests__/data/keep/takeout.zip');
const PHOTO = 'Takeout/Keep/1629964333125.746683646.jpg';
const TODAY = new Date().toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' });

let server;
let browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Nothing saved on the device: no accounts, no PIN, no updates; the local_*
// commands keep what they are given in window.__disk.
const handlers = {
  accounts_load: () => [],
  accounts_save: () => null,
  lock_check: () => false,
  update_supported: () => false,
  local_load: () => ({ meta: null, notes: [], broken: [] }),
  local_list: () => ({ meta: null, notes: [], broken: [] }),
  local_note: (a) => window.__disk?.notes?.[a.id] ?? null,
  local_put_meta: (a) => { (window.__disk ??= { notes: {}, files: {} }).meta = JSON.parse(a.json); return null; },
  local_put_note: (a) => { (window.__disk ??= { notes: {}, files: {} }).notes[a.id] = JSON.parse(a.json); return null; },
  local_file_put: (a) => { (window.__disk ??= { notes: {}, files: {} }).files[`${a.noteId}/${a.fileId}`] = a.data; return null; },
};

async function importFromSettings(page) {
  await page.click('#settings');
  await page.click('#import-keep');
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), false, 'Settings closes');
  await page.setInputFiles('#keep-input', TAKEOUT);
  await page.waitForFunction(() => /^(Imported|Could not)/.test(document.getElementById('status').textContent), null, { timeout: 20000 });
  return page.textContent('#status');
}

// The imported notebook's notes as the back end lists them, with their text.
function importedNotes(page) {
  return page.evaluate(async () => {
    const { ns } = await import('./rpc.js');
    const { notebooks } = await ns('Notebook', 2, 'list');
    const book = notebooks.find((b) => b.title.startsWith('Google Keep ('));
    const { notes } = await ns('Note', 3, 'list', { offset: 0, limit: 10000, field: { attachment: true } });
    const mine = notes.filter((n) => n.parent_id === book.object_id);
    const full = await Promise.all(mine.map((n) => ns('Note', 3, 'get', { object_id: n.object_id })));
    const { state } = await import('./state.js');
    return { book, navKey: state.navKey, notes: full.map((n) => ({
      id: n.object_id, title: n.title, tag: n.tag, ctime: n.ctime, mtime: n.mtime, content: n.content, brief: n.brief,
      files: Object.entries(n.attachment ?? {}).map(([fileId, a]) => ({ fileId, name: a.name, type: a.type, ref: a.ref })),
    })).sort((a, b) => a.ctime - b.ctime) };
  });
}

function checkNotes({ book, navKey, notes }) {
  assert.equal(book.title, `Google Keep (${TODAY})`);
  assert.equal(navKey, `book:${book.object_id}`, 'the new notebook is shown');
  assert.deepEqual(notes.map((n) => [n.title, n.tag, n.ctime, n.mtime]), [
    ['hello world', [], 1629964207, 1629964207],
    ['another note', [], 1629964212, 1629964212],
    ['note', ['cats', 'run'], 1629964242, 1629964242],
    ['draw', [], 1629964316, 1629964316],
    ['good place', [], 1629964346, 1629964346],
  ]);
  const good = notes.find((n) => n.title === 'good place');
  assert.equal(good.files.length, 1);
  assert.equal(good.files[0].name, '1629964333125.746683646.jpg');
  assert.ok(good.content.includes(`ref="${good.files[0].ref}"`), 'the photo is placed in the text');
  assert.equal(good.brief, 'this is a note');
  return good;
}

test('into the demo, from Settings', { skip: NO_DATA }, async () => {
  const page = await openUi(browser, server.url, { handlers });
  await page.click('#demo-start');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  const shown = await importFromSettings(page);
  assert.equal(shown, `Imported 5 notes into "Google Keep (${TODAY})".`);
  checkNotes(await importedNotes(page));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('into "This device": every note and the photo written to disk', { skip: NO_DATA }, async () => {
  const page = await openUi(browser, server.url, { handlers });
  await page.click('#local-start');
  await page.waitForFunction(() => !document.getElementById('app').hidden);
  const shown = await importFromSettings(page);
  assert.equal(shown, `Imported 5 notes into "Google Keep (${TODAY})".`);
  const good = checkNotes(await importedNotes(page));
  // What reached the disk once the writes have run.
  const fileKey = `${good.id}/${good.files[0].fileId}`;
  await page.waitForFunction((key) => window.__disk?.files[key], fileKey);
  await page.evaluate(async () => (await import('./local.js')).closeLocal());
  const disk = await page.evaluate(() => window.__disk);
  assert.ok(disk.meta.notebooks.some((b) => b.title === `Google Keep (${TODAY})`));
  const onDisk = disk.notes[good.id];
  assert.deepEqual([onDisk.title, onDisk.ctime], ['good place', 1629964346]);
  const photoBase64 = execFileSync('unzip', ['-p', TAKEOUT, PHOTO]).toString('base64');
  assert.equal(createHash('sha256').update(Buffer.from(disk.files[fileKey], 'base64')).digest('hex'),
    createHash('sha256').update(Buffer.from(photoBase64, 'base64')).digest('hex'));
  assert.deepEqual(page.errors, []);
  // The text, tags and Keep's date saved after attaching reach the disk too.
  assert.ok(onDisk.content.includes(`ref="${good.files[0].ref}"`));
  assert.equal(onDisk.mtime, 1629964346);
  assert.deepEqual(Object.values(disk.notes).find((n) => n.title === 'note').tag, ['cats', 'run']);
  await page.close();
});
