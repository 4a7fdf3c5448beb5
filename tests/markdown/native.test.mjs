// Markdown export and import against the real native side: qh-bridge signed in
// to the test NAS exports alice's account (notebooks, tags, photos, a note with
// every toolbar format, an encrypted note, notes in the recycle bin) into
// Downloads; the zip is checked with `unzip -t`, Python's zipfile, an
// independent YAML parser and a strict CommonMark reader; then it is imported
// into "This device" from Settings and the notes compared.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import YAML from 'yaml';
import { Parser, HtmlRenderer } from 'commonmark';
import { serveUi, launchBrowser, waitInPage } from '../ui/harness.mjs';
import { openNative, startNas, ALICE } from '../ui/native-harness.mjs';
import { Bridge } from '../connection/harness.mjs';

const LONG = { timeout: 180000 };
const PASSWORD = 'opensesame';

// Every toolbar format, nested lists, a checklist, a table, code and a quote.
const FORMATS = {
  title: 'Every format',
  tags: ['formats', 'two words'],
  content: '<h1>Heading one</h1><h2>Heading two</h2><h3>Heading three</h3>'
    + '<div><b>bold</b>, <i>italic</i>, <strike>struck</strike>, <u>underlined</u>, <a href="https://example.org/a?b=c">a link</a> and <code>f(x)</code>.</div>'
    + '<ul><li>first</li><ul><li>nested under first</li><li>also nested</li></ul><li>second</li></ul>'
    + '<ol><li>one</li><li>two<ol><li>two point one</li></ol></li></ol>'
    + '<ul><li><input type="checkbox">to do</li><li><input type="checkbox" checked>done</li></ul>'
    + '<blockquote>Quoted <b>words</b></blockquote><pre>line 1<br>line 2 &lt;b&gt;</pre>'
    + '<table><tbody><tr><td>Day</td><td>Plan</td></tr><tr><td>Mon</td><td>Swim</td></tr></tbody></table>'
    + '<div>*stars* and # hash and [brackets] stay text</div>',
};

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** Every note the account lists outside the recycle bin, with its text, notebook and files. */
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

/**
 * What a note's HTML shows, element by element, as a person sees it: headings,
 * bold, italic, struck, links, lists and their nesting, checklist boxes and
 * ticks, quotes, code, table cells, photos. Tags that mean the same are one
 * (b/strong, i/em, s/strike/del); a ticked item's text struck through is the tick.
 */
const shapes = (page, htmls) => page.evaluate((list) => list.map((html) => {
  const body = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
  // The editor's indent puts a list straight inside a list; it shows as part of the item before it.
  for (const inner of body.querySelectorAll(':is(ul, ol) > :is(ul, ol)')) inner.previousElementSibling?.append(inner);
  const same = { STRONG: 'B', EM: 'I', STRIKE: 'S', DEL: 'S', TH: 'CELL', TD: 'CELL' };
  const kept = /^(H[1-6]|B|I|S|A|UL|OL|LI|BLOCKQUOTE|PRE|CODE|TABLE|CELL|IMG)$/;
  const out = [];
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType !== 1) continue;
      let tag = same[child.tagName] ?? child.tagName;
      if (tag === 'CODE' && child.closest('pre')) tag = '';
      if (tag === 'S' && child.parentElement.tagName === 'LI' && /^\s*☑/.test(child.parentElement.textContent)) tag = '';
      if (tag === 'A') tag = `A ${child.getAttribute('href')}`;
      if (tag === 'IMG') tag = child.getAttribute('ref') ? 'PHOTO' : '';
      if (tag === 'LI') {
        const box = child.querySelector(':scope > input[type=checkbox]');
        const mark = (child.textContent.trim()[0] ?? '');
        tag += box ? (box.hasAttribute('checked') ? ' [x]' : ' [ ]') : mark === '☑' ? ' [x]' : mark === '☐' ? ' [ ]' : '';
      }
      if (kept.test(tag.split(' ')[0])) out.push(tag);
      walk(child);
      if (kept.test(tag.split(' ')[0]) && /^(UL|OL|LI|BLOCKQUOTE|TABLE)/.test(tag)) out.push(`/${tag.split(' ')[0]}`);
    }
  };
  walk(body);
  return out.join(' ');
}), htmls);

/** A note's text as a person reads it: blocks apart, tags and checklist marks gone, white space runs one space. */
const text = (html) => html.replace(/<\/?(?:p|div|li|ul|ol|h[1-6]|br|tr|th|td|table|thead|tbody|blockquote|pre|hr|img)\b[^>]*>/gi, ' ').replace(/<[^>]*>/g, '').replace(/[☐☑]/g, ' ').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
  .replace(/&#39;/g, "'").replace(/&nbsp;/g, ' ').replace(/&amp;/g, '&').replace(/\s+/g, ' ').trim();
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

  // A note with every format, written through the real bridge like any other.
  await page.evaluate(async (note) => {
    const { ns } = await import('./rpc.js');
    const books = (await ns('Notebook', 2, 'list')).notebooks;
    const work = books.find((b) => b.title === 'Work').object_id;
    const made = await ns('Note', 3, 'create', { title: note.title, parent_id: work, encrypt: false, commit_msg: { device: 'desktop', listable: false } }, true);
    await ns('Note', 3, 'set', { object_id: made.object_id, content: note.content, tag: note.tags, commit_msg: { device: 'desktop' }, ver: made.ver, check_conflict: true }, true);
  }, FORMATS);
  const before = await readNotes(page);
  assert.ok(before.some((n) => n.encrypt), 'the account has an encrypted note');
  assert.ok(before.some((n) => photos(n.content) === 2 && n.files.length === 4), 'and a note with two placed photos and two other files');
  assert.ok(before.some((n) => n.title === FORMATS.title), 'and the note with every format');
  const inBin = nas.control.state({ user: 'alice' }).notes.filter((n) => n.recycle).map((n) => n.title);
  assert.deepEqual(inBin.sort(), ['Draft from a deleted notebook', 'Shopping list']);

  // Export from Settings.
  await page.evaluate(() => document.getElementById('settings').click());
  await page.evaluate(() => document.getElementById('export-markdown').click());
  await page.waitForFunction(() => /^(Exported|Could not)/.test(document.getElementById('status').textContent), null, LONG);
  const summary = await page.textContent('#status');
  assert.match(summary, new RegExp(`^Exported ${before.length} notes as Markdown to Downloads/alice @ 127\\.0\\.0\\.1_\\d+ Markdown \\d{4}-\\d{2}-\\d{2}\\.zip\\. 1 encrypted note stays encrypted\\.$`));
  const downloads = path.join(home, 'Downloads');
  const names = readdirSync(downloads);
  assert.equal(names.length, 1, `only the zip, no temporary file: ${names}`);
  const zip = path.join(downloads, names[0]);

  // Two independent zip readers: every entry's CRC checked.
  execFileSync('unzip', ['-tq', zip]);
  const listing = JSON.parse(execFileSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps({i.filename: z.read(i).decode('utf-8') if i.filename.endswith('.md') else len(z.read(i)) for i in z.infolist()}))
`, zip], { maxBuffer: 64 << 20 }));
  const mdFiles = Object.keys(listing).filter((n) => n.endsWith('.md'));
  assert.equal(mdFiles.length, before.length);
  for (const title of inBin) assert.ok(!mdFiles.some((n) => n.includes(title)), `${title}, in the recycle bin, is left out`);

  // Each file: YAML front matter, and a body that a strict CommonMark reader takes as the note's text.
  const reader = new Parser();
  const writer = new HtmlRenderer();
  for (const name of mdFiles) {
    const source = listing[name];
    const match = /^---\n([\s\S]*?)\n---\n([\s\S]*)$/.exec(source);
    assert.ok(match, `${name}: front matter`);
    const meta = YAML.parse(match[1]);
    const note = before.find((n) => n.title === meta.title);
    assert.ok(note, `${name}: a note titled ${meta.title}`);
    assert.equal(meta.notebook, note.notebook, name);
    assert.equal(name.split('/')[0], note.notebook.replace(/[/:]/g, '_'));
    assert.deepEqual([...meta.tags].sort(), note.tags);
    assert.equal(Date.parse(meta.created) / 1000, note.ctime);
    assert.equal(Date.parse(meta.updated) / 1000, note.mtime);
    assert.equal(meta.archived ?? false, note.tags.includes('Archived'), name);
    const tree = reader.parse(match[2]);
    if (note.encrypt) {
      assert.equal(meta.encrypted, true);
      assert.match(match[2], /^\s*\*This note is encrypted\./);
      const blocks = [];
      const walker = tree.walker();
      for (let step = walker.next(); step; step = walker.next()) {
        if (step.entering && step.node.type === 'code_block') blocks.push(step.node);
      }
      assert.deepEqual(blocks.map((b) => [b.info, b.literal.trim()]), [['quillhaven-encrypted', note.content.trim()]], 'the encrypted text as it is');
      continue;
    }
    assert.equal(meta.encrypted, undefined, name);
    const html = writer.render(tree);
    const [prose] = match[2].split('\n**Attachments**\n');
    // Every link to a file of the note reaches a file in the zip, and every photo is in place.
    for (const [, address] of html.matchAll(/(?:src|href)="(attachments\/[^"]+)"/g)) {
      const inZip = `${name.slice(0, name.lastIndexOf('/') + 1)}${decodeURI(address)}`;
      assert.ok(typeof listing[inZip] === 'number' && listing[inZip] > 0, `${name}: ${inZip} is in the zip`);
    }
    assert.equal((html.match(/<img src="attachments\//g) ?? []).length, photos(note.content), `${name}: photos in place`);
    // CommonMark itself has no tables, strikethrough or task lists: their marks stay as text there.
    const words = text(writer.render(reader.parse(prose))).replace(/\|(?: *:?-{3,}:? *\|)*/g, ' ').replace(/~~/g, '').replace(/\[[ x]\] /g, '').replace(/\s+/g, ' ').trim();
    assert.equal(words, text(note.content), `${name}: the text as CommonMark reads it`);
  }

  // One notebook, from its window: only its notes, in a zip named after it.
  const travel = await page.evaluate(async () => (await import('./state.js')).state.books.find((b) => b.title === 'Travel').object_id);
  await page.evaluate(async (id) => (await import('./list.js')).selectNav(`book:${id}`), travel);
  await page.evaluate(() => document.getElementById('book-edit').click());
  await page.waitForSelector('#book-dialog[open] #book-markdown', { state: 'visible' });
  await page.click('#book-markdown');
  await page.waitForFunction(() => /^(Exported|Could not)/.test(document.getElementById('status').textContent), null, LONG);
  const inTravel = before.filter((n) => n.notebook === 'Travel');
  const bookZip = readdirSync(downloads).find((n) => n.includes(' - Travel Markdown '));
  assert.equal(await page.textContent('#status'), `Exported ${inTravel.length} notes as Markdown to Downloads/${bookZip}.`);
  const bookEntries = JSON.parse(execFileSync('python3', ['-c', 'import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', path.join(downloads, bookZip)]));
  assert.deepEqual(bookEntries.filter((n) => n.endsWith('.md')).sort(), inTravel.map((n) => `Travel/${n.title}.md`).sort());
  assert.ok(bookEntries.every((n) => n.startsWith('Travel/')), `${bookEntries}`);

  // Into "This device": the zip picked in Settings, the encrypted note's password given.
  await page.evaluate(async () => { await (await import('./signin.js')).startLocal(); });
  await waitInPage(page, async () => (await import('./state.js')).state.localOn, null, LONG);
  const welcome = await readNotes(page);
  await page.evaluate(() => document.getElementById('settings').click());
  const chooser = page.waitForEvent('filechooser');
  await page.evaluate(() => document.getElementById('import-markdown').click());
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
  const [shapesBefore, shapesAfter] = await Promise.all([shapes(page, before.map((n) => n.content)), shapes(page, after.map((n) => n.content))]);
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
    assert.equal(shapesAfter[i], shapesBefore[i], `${was.title}: formatting`);
    assert.equal(photos(now.content), photos(was.content), `${was.title}: photos in the text`);
    assert.deepEqual(now.files, was.files, `${was.title}: files`);
  }
  const formats = before.findIndex((n) => n.title === FORMATS.title);
  assert.equal(shapesAfter[formats], 'H1 H2 H3 B I S A https://example.org/a?b=c CODE UL LI UL LI /LI LI /LI /UL /LI LI /LI /UL OL LI /LI LI OL LI /LI /OL /LI /OL UL LI [ ] /LI LI [x] /LI /UL BLOCKQUOTE B /BLOCKQUOTE PRE TABLE CELL CELL CELL CELL /TABLE');
  assert.deepEqual(page.errors, []);
});
