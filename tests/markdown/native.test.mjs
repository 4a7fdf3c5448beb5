// Markdown export and import against the real native side: qh-bridge signed in
// to the test NAS exports alice's account (notebooks, tags, photos, an encrypted
// note, notes in the recycle bin) into Downloads; the zip is checked with
// `unzip -t`, Python's zipfile, an independent YAML parser and a CommonMark
// reader; then it is imported into "This device" and the notes compared.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import YAML from 'yaml';
import MarkdownIt from 'markdown-it';
import { serveUi, launchBrowser, waitInPage } from '../ui/harness.mjs';
import { openNative, startNas, ALICE } from '../ui/native-harness.mjs';
import { Bridge } from '../connection/harness.mjs';

const LONG = { timeout: 120000 };
const PASSWORD = 'opensesame';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** Every note the account lists outside the recycle bin, with its text and notebook's name. */
const readNotes = (page) => page.evaluate(async () => {
  const { ns } = await import('./rpc.js');
  const books = (await ns('Notebook', 2, 'list')).notebooks;
  const { notes } = await ns('Note', 3, 'list', { offset: 0, limit: 10000, field: { attachment: true } });
  const out = [];
  for (const n of notes.filter((x) => !x.recycle)) {
    const full = await ns('Note', 3, 'get', { object_id: n.object_id });
    const book = books.find((b) => b.object_id === n.parent_id);
    out.push({
      id: n.object_id, title: n.title, encrypt: !!n.encrypt, content: full.content, ctime: full.ctime, mtime: full.mtime,
      tags: [...(full.tag ?? [])].sort(), notebook: book ? book.title || 'Default notebook' : 'Notes',
      files: Object.values(full.attachment ?? n.attachment ?? {}).map((a) => a.name).sort(),
    });
  }
  return out.sort((a, b) => a.title.localeCompare(b.title));
});

/** A note's text as a person reads it: tags gone, white space runs one space. */
const text = (html) => html.replace(/<[^>]*>/g, ' ').replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/\s+/g, ' ').trim();
const photos = (html) => (html.match(/<img[^>]*\bref="/g) ?? []).length;

test('export alice\'s account as Markdown, check the zip, import it into "This device": the same notes', LONG, async (t) => {
  const nas = await startNas({ seed: 'demo' });
  t.after(() => nas.close());
  const home = mkdtempSync(path.join(tmpdir(), 'qh-markdown-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const bridge = new Bridge({ nas, env: { HOME: home } });
  t.after(() => bridge.close());
  const { page } = await openNative(t, browser, server.url, { nas, bridge });
  await page.waitForSelector('#login', { state: 'visible', ...LONG });
  if (!(await page.evaluate(() => document.getElementById('add').open))) await page.click('#add-head');
  await page.fill('#login-url', nas.url);
  await page.fill('#login-user', ALICE.user);
  await page.fill('#login-pass', ALICE.pass);
  await page.click('#login-go');
  await waitInPage(page, async () => {
    const { state } = await import('./state.js');
    return state.online && state.notes.length > 0;
  }, null, LONG);
  await page.waitForTimeout(2000);
  const before = await readNotes(page);
  assert.ok(before.some((n) => n.encrypt) && before.some((n) => n.files.length), 'the account has an encrypted note and attachments');

  // Export from Settings.
  await page.click('#settings');
  await page.click('#export-markdown');
  await page.waitForFunction(() => /^(Exported|Could not)/.test(document.getElementById('status').textContent), null, LONG);
  const summary = await page.textContent('#status');
  assert.match(summary, new RegExp(`^Exported ${before.length} notes as Markdown to Downloads/alice @ 127\\.0\\.0\\.1_\\d+ Markdown \\d{4}-\\d{2}-\\d{2}\\.zip\\. 1 encrypted note stays encrypted\\.$`));
  const downloads = path.join(home, 'Downloads');
  const names = readdirSync(downloads);
  assert.equal(names.length, 1, `only the zip, no temporary file: ${names}`);
  const zip = path.join(downloads, names[0]);

  // Two independent zip readers.
  execFileSync('unzip', ['-tq', zip]);
  const listing = JSON.parse(execFileSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps({i.filename: z.read(i).decode('utf-8') if i.filename.endswith('.md') else len(z.read(i)) for i in z.infolist()}))
`, zip], { maxBuffer: 64 << 20 }));
  const mdFiles = Object.keys(listing).filter((n) => n.endsWith('.md'));
  assert.equal(mdFiles.length, before.length);
  assert.ok(!mdFiles.some((n) => /Shopping list|Draft from a deleted notebook/.test(n)), 'notes in the recycle bin are left out');
  const reader = new MarkdownIt();
  for (const name of mdFiles) {
    const source = listing[name];
    const match = /^---\n([\s\S]*?)\n---\n([\s\S]*)$/.exec(source);
    assert.ok(match, `${name}: front matter`);
    const meta = YAML.parse(match[1]);
    const note = before.find((n) => n.title === meta.title);
    assert.ok(note, `${name}: a note titled ${meta.title}`);
    assert.equal(name.split('/')[0], note.notebook === '' ? 'Default notebook' : note.notebook.replace(/[/:]/g, '_'));
    assert.deepEqual([...meta.tags].sort(), note.tags);
    assert.equal(Date.parse(meta.created) / 1000, note.ctime);
    assert.equal(Date.parse(meta.updated) / 1000, note.mtime);
    const html = reader.render(match[2]);
    if (note.encrypt) {
      assert.equal(meta.encrypted, true);
      assert.match(match[2], /^\*This note is encrypted\./);
      assert.ok(match[2].includes(`\n${note.content.trim()}\n`), 'the encrypted text as it is');
      continue;
    }
    // Every link to a file of the note reaches a file in the zip.
    for (const [, address] of html.matchAll(/(?:src|href)="(attachments\/[^"]+)"/g)) {
      const inZip = `${name.slice(0, name.lastIndexOf('/') + 1)}${decodeURI(address)}`;
      assert.ok(typeof listing[inZip] === 'number' && listing[inZip] > 0, `${name}: ${inZip} is in the zip`);
    }
    assert.equal((html.match(/<img src="attachments\//g) ?? []).length, photos(note.content), `${name}: photos in place`);
  }

  // Into "This device": the zip picked in Settings, the encrypted note's password given.
  await page.evaluate(async () => { await (await import('./signin.js')).startLocal(); });
  await waitInPage(page, async () => (await import('./state.js')).state.localOn, null, LONG);
  const welcome = await readNotes(page);
  await page.click('#settings');
  const chooser = page.waitForEvent('filechooser');
  await page.click('#import-markdown');
  await (await chooser).setFiles(zip);
  await page.waitForSelector('#md-password-dialog[open]', LONG);
  await page.fill('#md-password', 'not it');
  await page.click('#md-password-dialog button[value=ok]');
  await page.waitForFunction(() => document.getElementById('md-password-error').textContent === 'Wrong password' && document.getElementById('md-password-dialog').open, null, LONG);
  await page.fill('#md-password', PASSWORD);
  await page.click('#md-password-dialog button[value=ok]');
  await page.waitForFunction(() => /^(Imported|Could not)/.test(document.getElementById('status').textContent), null, LONG);
  assert.equal(await page.textContent('#status'), `Imported ${before.length} notes from Markdown.`);

  const after = (await readNotes(page)).filter((n) => !welcome.some((w) => w.id === n.id));
  assert.deepEqual(after.map((n) => n.title), before.map((n) => n.title));
  for (const [i, was] of before.entries()) {
    const now = after[i];
    assert.deepEqual([now.notebook, now.tags, now.ctime, now.mtime], [was.notebook, was.tags, was.ctime, was.mtime], was.title);
    if (was.encrypt) {
      assert.equal(now.encrypt, true);
      assert.equal(now.content, was.content, 'the encrypted text unchanged');
      const opened = await page.evaluate(({ content, password }) => window.__qhNative('decrypt', { content, password }), { content: now.content, password: PASSWORD });
      assert.match(opened.ok, /12-3456-789/);
      continue;
    }
    assert.equal(text(now.content), text(was.content), `${was.title}: text`);
    assert.equal(photos(now.content), photos(was.content), `${was.title}: photos in the text`);
    assert.deepEqual(now.files, was.files, `${was.title}: files`);
  }
  assert.deepEqual(page.errors, []);
});
