// Notes through a Markdown export and back, as a person moving their notes
// sees them: the real converter and the real zip writer (qh-bridge) write the
// archive; every file is read back by its bytes from where the note's Markdown
// links it, as an independent CommonMark reader with GitHub's tables, task
// lists and strikethrough (micromark) resolves the link; the Markdown reads as
// the note showed; the archive imported again gives each note its own text,
// tags and files, byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { micromark } from 'micromark';
import { gfmTable, gfmTableHtml } from 'micromark-extension-gfm-table';
import { gfmStrikethrough, gfmStrikethroughHtml } from 'micromark-extension-gfm-strikethrough';
import { gfmTaskListItem, gfmTaskListItemHtml } from 'micromark-extension-gfm-task-list-item';
import { Bridge } from '../connection/harness.mjs';
import { serveUi, launchBrowser, openUi } from '../ui/harness.mjs';

const PLACEHOLDER = 'webman/3rdparty/NoteStation/images/transparent.gif';
const bytes = (text) => Buffer.from(text, 'latin1').toString('base64');
const photo = (ref) => `<div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="${ref}"></div>`;

/**
 * CommonMark with GitHub's tables, task lists and strikethrough; bare addresses
 * stay text. Its renderer would blank a phone link's address, so every address is shown.
 */
const read = (markdown) => micromark(markdown, {
  allowDangerousProtocol: true,
  extensions: [gfmTable(), gfmStrikethrough(), gfmTaskListItem()],
  htmlExtensions: [gfmTableHtml(), gfmStrikethroughHtml(), gfmTaskListItemHtml()],
});

// The notes of the account: each with its text, tags and files (bytes in base64).
// `reads`: what the independent reader must make of the note's text.
// `back`: the note the import must make of its file (text as HTML after import, tags, files by name and bytes).
const NOTES = [
  { id: 'porto', title: 'Porto', book: 'b1', content: `<div>Harbour</div>${photo('cG9ydG8=')}`,
    files: { f1: { name: 'image.jpg', ref: 'cG9ydG8=', data: bytes('PORTO-JPEG') } },
    back: { photos: { 'image.jpg': bytes('PORTO-JPEG') } } },
  { id: 'lisbon', title: 'Lisbon, day 1 & 2', book: 'b1', content: `<div>Tram</div>${photo('bGlzYm9u')}`,
    files: { f1: { name: 'image.jpg', ref: 'bGlzYm9u', data: bytes('LISBON-JPEG') } },
    back: { photos: { 'image.jpg': bytes('LISBON-JPEG') } } },
  { id: 'symbols', title: 'a, b & c; d@e = f + g $ h # i', book: 'b1', content: `<div>Signs</div>${photo('c3lt')}`,
    files: { f1: { name: 'p; q@r=s+t$u#v.png', ref: 'c3lt', data: bytes('SYMBOLS-PNG') } },
    back: { photos: { 'p; q@r=s+t$u_v.png': bytes('SYMBOLS-PNG') } } },
  { id: 'only-files', title: 'Only files', book: 'b1', content: '',
    files: { f1: { name: 'report.pdf', data: bytes('%PDF-1.4 report') } },
    back: { files: { 'report.pdf': bytes('%PDF-1.4 report') } } },
  { id: 'shots', title: 'Shots', book: 'b1', content: '<div>Two of the same name</div>',
    files: { f1: { name: 'shot.png', data: bytes('SHOT-ONE') }, f2: { name: 'shot.png', data: bytes('SHOT-TWO') }, f3: { name: `${'x'.repeat(120)}.png`, data: bytes('LONG') } },
    written: ['shot.png', 'shot (2).png', `${'x'.repeat(96)}.png`],
    back: { files: { 'shot.png': bytes('SHOT-ONE'), 'shot (2).png': bytes('SHOT-TWO'), [`${'x'.repeat(96)}.png`]: bytes('LONG') } } },
  { id: 'secret', title: 'Secret', book: 'b1', encrypt: true, tags: ['private', 'Archived'], plain: '<div>hidden</div>',
    files: { f1: { name: 'safe.jpg', ref: 'c2VjcmV0', data: bytes('SECRET-JPEG') } },
    back: { encrypted: true, tags: ['private', 'Archived'], refs: { 'safe.jpg': ['c2VjcmV0', bytes('SECRET-JPEG')] } } },
  { id: 'meaning', title: 'Meaning', book: 'b1',
    content: '<div>1) first</div><div>~~kept~~ and ~one~</div><div>see https://example.org/a_b_c here</div>'
      + '<div><b>Total:</b>5</div><div><b>重要：</b>这是</div><div>x<i>(y)</i>z</div><ul><li>[ ] not a box</li><li><input type="checkbox" checked>a box</li></ul>'
      + '<div><a href="tel:+351210000000">call</a></div>',
    reads: '<p>1) first</p>\n<p>~~kept~~ and ~one~</p>\n<p>see https://example.org/a_b_c here</p>\n<p><strong>Total</strong>:5</p>\n'
      + '<p><strong>重要</strong>：这是</p>\n<p>x(<em>y</em>)z</p>\n<ul>\n<li>[ ] not a box</li>\n<li><input type="checkbox" disabled="" checked="" /> a box</li>\n</ul>\n<p><a href="tel:+351210000000">call</a></p>',
    back: { html: '<p>1) first</p><p>~~kept~~ and ~one~</p><p>see https://example.org/a_b_c here</p><p><strong>Total</strong>:5</p>'
      + '<p><strong>重要</strong>：这是</p><p>x(<em>y</em>)z</p><ul><li>[ ] not a box</li><li>☑ <s>a box</s></li></ul><p><a href="tel:+351210000000">call</a></p>' } },
  // Names that clash on systems that ignore case or Unicode composition, and names Windows keeps.
  { id: 'ideas1', title: 'Ideas', book: 'b2', content: '<div>upper</div>' },
  { id: 'ideas2', title: 'ideas', book: 'b2', content: '<div>lower</div>' },
  { id: 'e1', title: 'Caf\u00e9', book: 'b2', content: '<div>composed</div>' },
  { id: 'e2', title: 'Cafe\u0301', book: 'b2', content: '<div>decomposed</div>' },
  { id: 'con', title: 'con', book: 'b2', content: '<div>device name</div>' },
  { id: 'dot', title: 'Ends with a dot.', book: 'b3', content: '<div>dot</div>' },
];
const BOOKS = [{ object_id: 'b1', title: 'Travel' }, { object_id: 'b2', title: 'Work' }, { object_id: 'b3', title: 'work' }];
const EXPECTED_FILES = [
  'Travel/Porto.md', 'Travel/Lisbon, day 1 & 2.md', 'Travel/a, b & c; d@e = f + g $ h _ i.md', 'Travel/Only files.md', 'Travel/Shots.md', 'Travel/Secret.md', 'Travel/Meaning.md',
  'Work/Ideas.md', 'Work/ideas (2).md', 'Work/Café.md', 'Work/Café (2).md', 'Work/con_.md', 'work (2)/Ends with a dot.md',
];
const PASSWORD = 'round trip';

let server, browser, page, bridge, home;
before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'qh-md-roundtrip-'));
  bridge = new Bridge({ env: { HOME: home } });
  server = await serveUi();
  browser = await launchBrowser();
  page = await openUi(browser, server.url, { handlers: { accounts_load: () => [], lock_check: () => false, update_supported: () => false } });
  await page.exposeFunction('qhNative', (cmd, args) => bridge.call(cmd, args));
});
after(async () => {
  await browser?.close();
  await server?.close();
  bridge?.close();
  rmSync(home, { recursive: true, force: true });
});

const unzipAll = (file) => JSON.parse(execFileSync('python3', ['-c', `
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps({i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist()}))
`, file], { maxBuffer: 64 << 20 }));

/** Exports NOTES through the real converter and zip writer; the statuses and the zip's path. */
async function exportNotes(notes) {
  for (const n of notes.filter((x) => x.encrypt)) n.content = (await bridge.ok('encrypt', { html: n.plain, password: PASSWORD }));
  return page.evaluate(async ({ notes, books }) => {
    const { exportMarkdown } = await import('/markdown-export.js');
    const statuses = [];
    const native = async (cmd, args) => {
      const answer = await window.qhNative(cmd, args);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    };
    const record = (n) => ({
      object_id: n.id, title: n.title, parent_id: n.book, content: n.content, encrypt: Boolean(n.encrypt), tag: n.tags ?? [],
      ctime: 1700000000, mtime: 1700000100,
      attachment: Object.fromEntries(Object.entries(n.files ?? {}).map(([id, f]) => [id, { name: f.name, ...(f.ref ? { ref: f.ref } : {}) }])),
    });
    const app = {
      kind: 'demo', accountName: 'Round trip', native, status: (t) => statuses.push(t),
      async ns(api, version, method, p) {
        if (api === 'Notebook') return { notebooks: books };
        if (api === 'Shortcut') return { shortcuts: [] };
        if (method === 'list') return { notes: notes.map(record).map(({ content, ...rest }) => rest), total: notes.length };
        return record(notes.find((n) => n.id === p.object_id));
      },
      async rpc(cmd, args) {
        const file = notes.find((n) => n.id === args.objectId).files[args.fileId];
        return `data:application/octet-stream;base64,${file.data}`;
      },
    };
    const zip = await exportMarkdown(app);
    return { zip, statuses };
  }, { notes, books: BOOKS });
}

/** Imports a zip (base64) through the real import, answering the account's calls; the notes it made. */
const importZip = (zipBase64) => page.evaluate(async ({ zipBase64, password }) => {
  const { importMarkdown } = await import('/markdown-import.js');
  const raw = Uint8Array.from(atob(zipBase64), (c) => c.charCodeAt(0));
  const made = new Map();
  const statuses = [];
  let n = 0;
  const app = {
    status: (t) => statuses.push(t),
    askPassword: async () => password,
    showNotebook: () => {},
    async native(cmd, args) {
      const answer = await window.qhNative(cmd, args);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    },
    async ns(api, version, method, p) {
      if (api === 'Notebook') return method === 'list' ? { notebooks: [] } : { object_id: `book-${p.title}` };
      if (api === 'Shortcut') return {};
      if (method === 'create') {
        const id = `new${n++}`;
        made.set(id, { title: p.title, encrypted: p.encrypt, content: p.content, tags: [], files: {}, refs: {} });
        return { object_id: id, ver: 'v0' };
      }
      if (method === 'set') {
        const note = made.get(p.object_id);
        if (p.content !== undefined) note.content = p.content;
        if (p.tag) note.tags = p.tag;
        return { ver: 'v2' };
      }
      throw `unexpected ${api} ${method}`;
    },
    async rpc(cmd, args) {
      const note = made.get(args.objectId);
      for (const f of args.files) {
        note.files[f.name] = f.data;
        if (f.ref) note.refs[f.name] = f.ref;
      }
      return { ver: 'v1' };
    },
  };
  await importMarkdown([new File([raw], 'export.zip', { type: 'application/zip' })], app);
  return { notes: [...made.values()], summary: statuses.at(-1) };
}, { zipBase64, password: PASSWORD });

test('a Markdown export and its import: every file by its bytes, text that means what the note showed, each note its own', async () => {
  const notes = structuredClone(NOTES);
  const { zip, statuses } = await exportNotes(notes);
  assert.ok(zip, statuses.at(-1));
  assert.match(statuses.at(-1), /^Exported 13 notes as Markdown to /);
  // Every case is checked and every failure reported together.
  const problems = [];
  const check = (fn) => { try { fn(); } catch (error) { problems.push(error.message.split('\n')[0]); if (process.env.QH_VERBOSE) console.log(error.message); } };
  const entries = unzipAll(zip);
  const mdFiles = Object.keys(entries).filter((name) => name.endsWith('.md'));
  check(() => assert.deepEqual(mdFiles, EXPECTED_FILES, 'names unique as Windows and macOS compare them, none reserved, none ending in a dot'));

  for (const note of notes) {
    const file = EXPECTED_FILES[NOTES.indexOf(NOTES.find((n) => n.id === note.id))];
    if (!entries[file]) continue; // its name is reported above
    const markdown = Buffer.from(entries[file], 'base64').toString('utf8');
    const body = markdown.replace(/^---\n[\s\S]*?\n---\n\n/, '');
    const html = read(body);
    // Each link and photo of the file, resolved as any reader resolves it, reaches the note's own file.
    const targets = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]).filter((t) => !/^[a-z]+:/.test(t));
    const folder = file.slice(0, file.lastIndexOf('/') + 1);
    const linked = targets.map((t) => entries[folder + t.split('/').map(decodeURIComponent).join('/')]);
    const own = Object.values(note.files ?? {}).map((f) => f.data);
    check(() => assert.deepEqual([...linked].sort(), [...own].sort(), `${note.title}: the files its Markdown links to are its own, byte for byte`));
    if (note.written) {
      const names = targets.map((t) => decodeURIComponent(t.split('/').at(-1)));
      check(() => assert.deepEqual(names, note.written, `${note.title}: same names numbered before the extension, a long one cut keeping it`));
    }
    if (note.reads) check(() => assert.equal(html.trim(), note.reads, `${note.title}: read back by an independent reader`));
  }

  const back = await importZip(readFileSync(zip).toString('base64'));
  check(() => assert.equal(back.notes.length, NOTES.length, `every note imported: ${back.summary}`));
  check(() => assert.doesNotMatch(back.summary, /not among the files chosen/, `no file missing: ${back.summary}`));
  for (const note of NOTES) {
    const made = back.notes.find((m) => m.title === note.title);
    if (!made) {
      problems.push(`${note.title}: not imported`);
      continue;
    }
    const want = note.back ?? {};
    if (want.photos) {
      check(() => assert.deepEqual(made.files, want.photos, `${note.title}: its own photo`));
      check(() => assert.equal((made.content.match(/<img [^>]*ref="/g) ?? []).length, Object.keys(want.photos).length, `${note.title}: the photo at its place`));
    }
    if (want.files) {
      check(() => assert.deepEqual(made.files, want.files, `${note.title}: its files`));
      check(() => assert.doesNotMatch(made.content, /Attachments|<img/, `${note.title}: no list of files left as text`));
    }
    if (want.html) check(() => assert.equal(made.content, want.html, `${note.title}: the text as the note showed it`));
    if (want.encrypted) {
      check(() => assert.equal(made.encrypted, true));
      check(() => assert.deepEqual(made.tags, want.tags, `${note.title}: its tags, archived too`));
      check(() => assert.deepEqual(Object.fromEntries(Object.entries(made.refs).map(([n, r]) => [n, [r, made.files[n]]])), want.refs, `${note.title}: its photo with its place`));
    }
  }
  assert.deepEqual(problems, []);
});

// Files written by other programs, picked as a folder: what each must become.
const PICKED = [
  { name: 'notes/Latin.md', data: Buffer.from('Caf\xe9 cr\xe8me\n', 'latin1') },
  { name: 'notes/Wide.md', data: Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('# Wide\n\nna\u00efve\n', 'utf16le')]) },
  { name: 'notes/Divider.md', data: Buffer.from('---\nA thought, then a line.\n\n---\n\nMore text.\n') },
  { name: 'notes/Code first.md', data: Buffer.from('```sh\n# not a title\n```\n\n# Real title\n') },
  { name: 'notes/Linked.md', data: Buffer.from('See [the report](report.pdf) and [the old one](gone.pdf).\n') },
  { name: 'notes/report.pdf', data: Buffer.from('%PDF-1.4 beside') },
  { name: 'notes/Kept.md', data: Buffer.from('Kept note\n\n**Attachments**\n\n- [readme.md](attachments/Kept/readme.md)\n') },
  { name: 'notes/attachments/Kept/readme.md', data: Buffer.from('# A file of Kept, not a note\n') },
];
const PICKED_BACK = {
  Latin: { text: 'Café crème' },
  Wide: { text: 'Wide naïve' },
  Divider: { text: 'A thought, then a line. More text.' },
  'Real title': { text: '# not a title Real title' },
  Linked: { text: 'See the report and the old one.', files: { 'report.pdf': Buffer.from('%PDF-1.4 beside').toString('base64') } },
  Kept: { text: 'Kept note', files: { 'readme.md': Buffer.from('# A file of Kept, not a note\n').toString('base64') } },
};

test('files from other programs: other encodings, a divider first, code before the heading, files linked beside the note', async () => {
  const back = await page.evaluate(async ({ picked, password }) => {
    const { importMarkdown } = await import('/markdown-import.js');
    const made = [];
    const statuses = [];
    const entries = picked.map((p) => {
      const raw = Uint8Array.from(atob(p.data), (c) => c.charCodeAt(0));
      return { name: p.name, size: raw.length, bytes: async () => raw };
    });
    const app = {
      status: (t) => statuses.push(t), askPassword: async () => password, showNotebook: () => {},
      native: async () => { throw 'no native calls here'; },
      async ns(api, version, method, p) {
        if (api === 'Notebook') return method === 'list' ? { notebooks: [] } : { object_id: 'book' };
        if (method === 'create') { made.push({ id: `n${made.length}`, title: p.title, files: {} }); return { object_id: `n${made.length - 1}`, ver: 'v' }; }
        if (method === 'set') {
          const text = new DOMParser().parseFromString(p.content, 'text/html').body;
          for (const block of text.querySelectorAll('p,div,li,pre,h1,h2,h3')) block.append(' ');
          made.find((m) => m.id === p.object_id).text = text.textContent.replace(/\s+/g, ' ').trim();
          return { ver: 'v2' };
        }
        throw `unexpected ${api} ${method}`;
      },
      async rpc(cmd, args) {
        for (const f of args.files) made.find((m) => m.id === args.objectId).files[f.name] = f.data;
        return { ver: 'v1' };
      },
    };
    await importMarkdown(entries, app);
    return { made, summary: statuses.at(-1) };
  }, { picked: PICKED.map((p) => ({ name: p.name, data: p.data.toString('base64') })), password: PASSWORD });
  assert.deepEqual(Object.fromEntries(back.made.map((m) => [m.title, Object.keys(m.files).length ? { text: m.text, files: m.files } : { text: m.text }])), PICKED_BACK);
  assert.equal(back.summary, 'Imported 6 notes from Markdown. 1 linked file was not among the files chosen. 1 file was not UTF-8 and was read as Latin-1 or UTF-16: check its accented letters.');
});

test('the NAS gone half-way: the export stops after a few notes and says how far it got; a cancelled export leaves nothing', async () => {
  const result = await page.evaluate(async () => {
    const { exportMarkdown, cancelExport } = await import('/markdown-export.js');
    const native = async (cmd, args) => {
      const answer = await window.qhNative(cmd, args);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    };
    const run = async (failAfter, cancelAt) => {
      const statuses = [];
      let asked = 0;
      const app = {
        kind: 'nas', accountName: `Gone ${failAfter}`, native, status: (t) => statuses.push(t),
        rpc: async () => { throw 'no files'; },
        async ns(api, version, method, p) {
          if (api === 'Notebook') return { notebooks: [{ object_id: 'b', title: 'Book' }] };
          if (api === 'Shortcut') return { shortcuts: [] };
          if (method === 'list') return { notes: Array.from({ length: 200 }, (_, i) => ({ object_id: `n${i}`, title: `Note ${i}`, parent_id: 'b' })), total: 200 };
          if (++asked === cancelAt) cancelExport();
          if (asked > failAfter) throw 'Could not reach the NAS: Connection refused';
          return { object_id: p.object_id, title: p.object_id, parent_id: 'b', content: '<div>x</div>', tag: [] };
        },
      };
      const zip = await exportMarkdown(app);
      return { zip, asked, summary: statuses.at(-1) };
    };
    return { gone: await run(5, 0), cancelled: await run(1000, 10) };
  });
  assert.match(result.gone.summary, /^Exported 5 of 200 notes as Markdown to .*, then stopped: Could not reach the NAS: Connection refused\. Not complete: /);
  assert.ok(result.gone.asked < 20, `stopped asking after ${result.gone.asked} notes`);
  assert.ok(result.gone.zip, 'what was written is kept');
  assert.equal(result.cancelled.summary, 'Export cancelled.');
  assert.equal(result.cancelled.zip, null);
});

test('notes whose listed version the offline copy holds are taken from it, the others asked of the NAS', async () => {
  const result = await page.evaluate(async () => {
    const { exportMarkdown } = await import('/markdown-export.js');
    const asked = [];
    const native = async (cmd, args) => {
      const answer = await window.qhNative(cmd, args);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    };
    const listed = Array.from({ length: 30 }, (_, i) => ({ object_id: `n${i}`, title: `Note ${i}`, parent_id: 'b', ver: 'v1' }));
    const statuses = [];
    await exportMarkdown({
      kind: 'nas', accountName: 'Stored', native, status: (t) => statuses.push(t), rpc: async () => { throw 'no files'; },
      stored: (n) => (Number(n.object_id.slice(1)) % 3 ? { ...n, content: '<div>kept</div>', tag: [] } : undefined),
      async ns(api, version, method, p) {
        if (api === 'Notebook') return { notebooks: [{ object_id: 'b', title: 'Book' }] };
        if (api === 'Shortcut') return { shortcuts: [] };
        if (method === 'list') return { notes: listed, total: listed.length };
        asked.push(p.object_id);
        return { ...listed.find((n) => n.object_id === p.object_id), content: '<div>fetched</div>', tag: [] };
      },
    });
    return { asked, summary: statuses.at(-1) };
  });
  assert.deepEqual(result.asked, Array.from({ length: 10 }, (_, i) => `n${i * 3}`));
  assert.match(result.summary, /^Exported 30 notes as Markdown/);
});
