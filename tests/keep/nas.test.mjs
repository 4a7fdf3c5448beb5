// The Keep import against the test NAS through the real native side (qh-bridge):
// what reached the NAS, call by call, and the notes it holds afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { serveUi, launchBrowser } from '../ui/harness.mjs';
import { openNative, startNas, ALICE } from '../ui/native-harness.mjs';
import { KEEP, NO_DATA } from './page.mjs';

const TAKEOUT = path.join(KEEP, 'streetwriters__notesnook-importer/packages/core/__tests__/data/keep/takeout.zip');
const TODAY = new Date().toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' });
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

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

const form = (entry) => Object.fromEntries([...(entry.query ?? []), ...(entry.form ?? [])]);

test('a Takeout export imported into a NAS account', { skip: NO_DATA }, async (t) => {
  const nas = await startNas({ seed: 'minimal' });
  t.after(() => nas.close());
  const { page } = await openNative(t, browser, server.url, { nas });
  await page.waitForSelector('#login', { state: 'visible' });
  if (!(await page.evaluate(() => document.getElementById('add').open))) await page.click('#add-head');
  await page.fill('#login-url', nas.url);
  await page.fill('#login-user', ALICE.user);
  await page.fill('#login-pass', ALICE.pass);
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('app').hidden, null, { timeout: 60000 });
  await page.waitForFunction(() => document.querySelectorAll('#notebooks .nav-item').length > 0, null, { timeout: 60000 });
  const before = nas.log.length;

  // Clicked in the page: which column lies over the Settings button depends on the layout of the day.
  await page.evaluate(() => document.getElementById('settings').click());
  await page.evaluate(() => document.getElementById('import-keep').click());
  await page.setInputFiles('#keep-input', TAKEOUT);
  await page.waitForFunction(() => /^(Imported|Could not)/.test(document.getElementById('status').textContent), null, { timeout: 60000 });
  assert.equal(await page.textContent('#status'), `Imported 5 notes into "Google Keep (${TODAY})".`);

  const calls = nas.log.slice(before).filter((e) => e.api?.startsWith('SYNO.NoteStation.'));
  const writes = calls.filter((e) => e.method === 'POST' && e.apiMethod !== 'list' && e.apiMethod !== 'get');
  // The notebook, then each note: create, the upload for the two with a photo, and the final save.
  assert.deepEqual(writes.map((e) => `${e.api.slice(17)}.${e.apiMethod}${e.parts ? ' (upload)' : ''}`), [
    'Notebook.create',
    'Note.create', 'Note.set',
    'Note.create', 'Note.set',
    'Note.create', 'Note.set (upload)', 'Note.set',
    'Note.create', 'Note.set',
    'Note.create', 'Note.set (upload)', 'Note.set',
  ]);
  const afterwards = calls.slice(calls.indexOf(writes.at(-1)) + 1).map((e) => `${e.api.slice(17)}.${e.apiMethod}`);
  assert.ok(afterwards.includes('Note.list'), `the list is fetched again afterwards: ${afterwards}`);
  const create = form(writes[5]);
  assert.equal(create.title, '"good place"');
  assert.equal(create.ctime, '1629964346');
  assert.equal(create.mtime, '1629964346');
  assert.equal(create.encrypt, 'false');
  assert.deepEqual(JSON.parse(create.commit_msg), { device: 'desktop', listable: false });
  const upload = writes[6];
  assert.deepEqual(upload.parts.filter((p) => p.filename).map((p) => [p.name, p.filename]), [['file0', '1629964333125.746683646.jpg']]);
  const set = form(writes[7]);
  assert.equal(set.check_conflict, 'true');
  assert.equal(set.mtime, '1629964346');

  // What the NAS holds now.
  const book = [...nas.store.notebooks.values()].find((b) => b.title === `Google Keep (${TODAY})`);
  assert.ok(book, 'the notebook was made');
  const notes = [...nas.store.notes.values()].filter((n) => n.parent_id === book.object_id).sort((a, b) => a.ctime - b.ctime);
  assert.deepEqual(notes.map((n) => [n.title, n.tag, n.ctime, n.mtime]), [
    ['hello world', [], 1629964207, 1629964207],
    ['another note', [], 1629964212, 1629964212],
    ['note', ['cats', 'run'], 1629964242, 1629964242],
    ['draw', [], 1629964316, 1629964316],
    ['good place', [], 1629964346, 1629964346],
  ]);
  const good = notes.at(-1);
  const [file] = Object.values(good.attachment);
  assert.equal(file.name, '1629964333125.746683646.jpg');
  assert.ok(good.content.includes(`ref="${file.ref}"`), 'the photo is placed in the text');
  const stored = nas.store.files.get(`${good.object_id}/${Object.keys(good.attachment)[0]}`).data;
  assert.equal(sha256(stored), sha256(execFileSync('unzip', ['-p', TAKEOUT, 'Takeout/Keep/1629964333125.746683646.jpg'])));
  assert.deepEqual(page.errors, []);
});
