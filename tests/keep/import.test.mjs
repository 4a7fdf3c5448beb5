// Google Keep import in Chromium: the Takeout exports Google made (and other
// importers' fixtures) each imported with the notes, labels, dates and files
// Keep showed; our own fixtures for formatting, checklists, flags, photos and
// the messages; and the cleaning of Keep's HTML.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startPage, runImport, KEEP, NO_DATA } from './page.mjs';
import { buildZip } from '../zip/build.mjs';

let ctx;
before(async () => { ctx = await startPage(); });
after(async () => { await ctx?.close(); });

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const inZip = (zip, name) => sha256(execFileSync('unzip', ['-p', path.join(KEEP, zip), name]));
const TODAY = new Date().toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' });
const book = `"Google Keep (${TODAY})"`;
// A note reduced to what a person sees of it; refs are time-based, so only their presence counts.
const seen = (n) => ({ ...n, html: n.html.replace(/ ref="[^"]+"/g, ' ref'), files: n.files.map((f) => `${f.name}${f.ref ? ' (photo)' : ''}`) });

const NOTESNOOK = 'streetwriters__notesnook-importer/packages/core/__tests__/data/keep';
const NOTALLY = 'PhilKes__NotallyX/app/src/test/resources/imports/google_keep';

test('Google-made Takeout of 2021: notes without a creation time, a .jpeg stored as .jpg', { skip: NO_DATA }, async () => {
  const zip = `${NOTESNOOK}/takeout.zip`;
  const { notes, statuses, calls } = await runImport(ctx.page, [ctx.sample(zip)]);
  assert.equal(statuses.at(-1), `Imported 5 notes into ${book}.`);
  // Untitled notes take their first line; old exports date notes by their edit time alone.
  assert.deepEqual(notes.map(seen).map(({ title, tags, ctime, mtime, files }) => ({ title, tags, ctime, mtime, files })), [
    { title: 'another note', tags: [], ctime: 1629964212, mtime: 1629964212, files: [] },
    { title: 'note', tags: ['cats', 'run'], ctime: 1629964242, mtime: 1629964242, files: [] },
    { title: 'good place', tags: [], ctime: 1629964346, mtime: 1629964346, files: ['1629964333125.746683646.jpg (photo)'] },
    { title: 'hello world', tags: [], ctime: 1629964207, mtime: 1629964207, files: [] },
    { title: 'draw', tags: [], ctime: 1629964316, mtime: 1629964316, files: ['1629964295873.139657380.png (photo)'] },
  ]);
  assert.equal(notes[2].files[0].sha256, inZip(zip, 'Takeout/Keep/1629964333125.746683646.jpg'));
  assert.equal(notes[4].files[0].sha256, inZip(zip, 'Takeout/Keep/1629964295873.139657380.png'));
  assert.equal(notes[1].html, '<ul><li>☐ note</li><li>☐ bing</li><li>☐ run</li><li>☐ fast</li></ul>');
  assert.match(notes[2].html, /^<div>this is a note<\/div><div><img class="syno-notestation-image-object" src="webman\/3rdparty\/NoteStation\/images\/transparent.gif" ref="[^"]+"><\/div>$/);
  // The photo's ref in the text is the one uploaded with it.
  const ref = calls.find((c) => c.cmd === 'attach' && c.args.files[0].name.endsWith('.jpg')).args.files[0].ref;
  assert.ok(notes[2].html.includes(`ref="${ref}"`));
  assert.match(Buffer.from(ref, 'base64').toString(), /^\d{13}1629964333125\.746683646\.jpg$/);
});

test('Google-made Takeout of 2026: formatted text reduced to plain tags', { skip: NO_DATA }, async () => {
  const { notes, statuses } = await runImport(ctx.page, [ctx.sample(`${NOTESNOOK}/takeout-20260605T094613Z-3-001.zip`)]);
  assert.equal(statuses.at(-1), `Imported 1 note into ${book}.`);
  assert.deepEqual(notes[0], {
    title: 'note', ctime: 1780652729, mtime: 1780652729, files: [], tags: [],
    html: '<p>hello</p><p>world</p><br><p>new para</p><br><p>more text</p>',
    brief: 'hello world new para more text',
  });
});

test('re-zipped Takeout: two notes sharing one photo, a Cyrillic label, titles trimmed', { skip: NO_DATA }, async () => {
  const zip = `${NOTESNOOK}/takeout2.zip`;
  const { notes, statuses } = await runImport(ctx.page, [ctx.sample(zip)]);
  assert.equal(statuses.at(-1), `Imported 8 notes into ${book}.`);
  const theySay = notes.filter((n) => n.title === '#theySay');
  assert.equal(theySay.length, 2);
  for (const n of theySay) {
    assert.deepEqual([n.tags, n.ctime, n.mtime], [['theySay'], 1492509392, 1492509461]);
    assert.equal(n.files[0].sha256, inZip(zip, 'Takeout/Keep/15b807dfd35.9d0e780fc8254993.jpg'));
  }
  const shot = notes.find((n) => n.title === 'Screenshot (09:48PM, Nov 25, 2020)');
  assert.deepEqual(shot.tags, ['Ответы']);
  assert.match(shot.html, /^<div><br><\/div><div><img /);
});

test('NotallyX exports: trash skipped, archive tagged, audio attached, formatting and links; any folder name', { skip: NO_DATA }, async () => {
  const base = await runImport(ctx.page, [ctx.sample(`${NOTALLY}/Takeout.zip`)]);
  assert.equal(base.statuses.at(-1), `Imported 7 notes into ${book}. Skipped 1 note from Keep's trash.`);
  const byTitle = Object.fromEntries(base.notes.map((n) => [n.title, seen(n)]));
  assert.deepEqual(Object.keys(byTitle), ['Archived', 'Audio', 'File', 'Image', 'Normal Note', 'Pinned List', 'Text formatting']);
  assert.deepEqual(byTitle.Archived.tags, ['Archived']);
  assert.deepEqual(byTitle.Audio.files, ['audio.3gp']); // not a photo: attached, not placed in the text
  assert.equal(byTitle.Audio.html, '<p>This includes audio</p>');
  assert.deepEqual(byTitle.Image.files, ['image.jpg (photo)']);
  assert.deepEqual([byTitle.Image.ctime, byTitle.Image.mtime], [1, 1]); // the fixture's tiny microsecond values
  assert.equal(byTitle['Pinned List'].html, '<ul><li>☐ Parent1</li><li>☐ Child 1</li><li>☐ Child 2</li><li>☐ Parent2</li>'
    + '<li>☑ <s>Parent4</s></li><li>☑ <s>Parent3</s></li><li>☑ <s>Child4</s></li></ul>');
  assert.equal(byTitle['Pinned List'].brief, 'Parent1 Child1 Child2 Parent2 Parent4 Parent3 Child4');
  const formatted = byTitle['Text formatting'];
  assert.deepEqual(formatted.tags, ['Label1', 'Label2']);
  assert.ok(formatted.html.startsWith('<p><b>This text needs to be fat</b></p><br><p><i>A very italic</i></p>'));
  assert.ok(formatted.html.includes('<p>System.out.println("Super useful code");</p>'));
  assert.ok(formatted.html.endsWith('<p><u>I want to format this</u></p><div><a href="https://github.com/PhilKes/NotallyX">'
    + 'GitHub - PhilKes/NotallyX: Minimalistic Android note taking App | Notally, but eXtended.</a></div>'));

  // The Keep folder is localised in German exports, or anywhere at all.
  for (const other of ['Takeout_German.zip', 'Takeout_Other.zip']) {
    const again = await runImport(ctx.page, [ctx.sample(`${NOTALLY}/${other}`)]);
    assert.equal(again.statuses.at(-1), base.statuses.at(-1), other);
    const sort = (notes) => notes.map(seen).sort((a, b) => a.title.localeCompare(b.title));
    assert.deepEqual(sort(again.notes), sort(base.notes), other);
  }
});

test('loose files from the Keep folder import like the zip', { skip: NO_DATA }, async () => {
  const folder = 'dragon1672__go-keep-export-to-text/takeout-example/Takeout/Keep';
  const names = ['2000-01-01T11_11_12.345-67.json', '2000-01-01T11_11_12.345-67_00(1).json', 'archived.json',
    'archived.html', 'one cool title.json', 'trashed.json'];
  const loose = await runImport(ctx.page, names.map((n) => ctx.sample(`${folder}/${n}`)));
  const zipped = await runImport(ctx.page, [ctx.sample('dragon1672__go-keep-export-to-text/example-takeout.zip')]);
  assert.equal(loose.statuses.at(-1), `Imported 4 notes into ${book}. Skipped 1 note from Keep's trash.`);
  const sort = (notes) => notes.map(seen).sort((a, b) => a.html.localeCompare(b.html));
  assert.deepEqual(sort(loose.notes), sort(zipped.notes));
  const list = loose.notes.find((n) => n.title === 'First item');
  // Ticked items struck through, an empty ticked item kept, inner double spaces kept in the text.
  assert.equal(list.html, '<ul><li>☐ First item</li><li>☐ Second Item</li><li>☑ <s>Done imte</s></li><li>☑ <s>I\'m  done</s></li><li>☑ <s></s></li></ul>');
  assert.equal(list.brief, 'First item Second Item Done imte I\'m done');
});

test('other importers\' loose notes: broken JSON skipped, attachments the export lacks counted', { skip: NO_DATA }, async () => {
  const obsidian = 'obsidianmd__obsidian-importer/tests/keep';
  const files = [
    ...['2023-08-01T14_29_43.842+10_00', 'Annotated note', 'Archived note', 'Background colour note', 'Checklist note',
      'Deleted note', 'Drawings (multiple) note', 'Hashtags _ labels note', 'Image, label, and body text note',
      'Invalid title characters note !@#$_^_()_+~`{}[]_', 'Labelled note', 'Multiline title note_Second line',
      'Pinned text note', 'Rich checklist note', 'Rich text note', 'Voice recording'].map((n) => `${obsidian}/notes/${n}.json`),
    `${obsidian}/broken-json-note.json`, `${obsidian}/keep-note-with-annotations.json`,
    `${obsidian}/missing-user-edited-timestamp.json`, `${obsidian}/invalid-keep-json-note.json`,
  ];
  const { notes, statuses } = await runImport(ctx.page, files.map((f) => ctx.sample(f)));
  // 16 notes less the one in the trash, plus three loose ones; the broken file is skipped.
  // Five attachments (three drawings, a photo, a recording) are named but not in these files.
  assert.equal(statuses.at(-1), `Imported 18 notes into ${book}. Skipped 1 note from Keep's trash. 5 attachments were not in the export.`);
  const byTitle = Object.fromEntries(notes.map((n) => [n.title, n]));
  assert.ok(byTitle['Invalid title characters note !@#$%^&*()_+~`{}[]\\|;:\'<>\',./?/*-+'], 'the title comes from the JSON, not the file name');
  assert.equal(byTitle['Rich text note'].html, '<h1><b>Heading</b></h1><p><b>Bold</b> and <i>italic</i> plus <u>underline</u></p>');
  const unedited = JSON.parse(readFileSync(path.join(KEEP, `${obsidian}/missing-user-edited-timestamp.json`), 'utf8'));
  const note = notes.find((n) => n.ctime === Math.floor(unedited.createdTimestampUsec / 1e6));
  assert.equal(note.mtime, note.ctime); // no edit time: the creation time stands in
});

test('old exports with a photo beside the notes', { skip: NO_DATA }, async () => {
  const dir = 'erikelisath__keep-to-markdown/test_data';
  const names = ['image.json', 'image and tag.json', 'content.json', 'content and two tags.json', 'image.png'];
  const { notes, statuses } = await runImport(ctx.page, names.map((n) => ctx.sample(`${dir}/${n}`)));
  assert.equal(statuses.at(-1), `Imported 4 notes into ${book}.`);
  const photo = sha256(readFileSync(path.join(KEEP, dir, 'image.png')));
  const withImage = notes.filter((n) => n.files.length);
  assert.equal(withImage.length, 2);
  for (const n of withImage) assert.deepEqual(n.files.map((f) => [f.name, Boolean(f.ref), f.sha256]), [['image.png', true, photo]]);
  assert.ok(notes.find((n) => n.tags.length === 2));
});

// Our own fixtures, made into one export.
const note = (fields) => JSON.stringify({ color: 'DEFAULT', isTrashed: false, isPinned: false, isArchived: false,
  createdTimestampUsec: 1700000000123456, userEditedTimestampUsec: 1700000100999999, ...fields });

test('our fixtures: text, hostile HTML, checklists, labels, flags, photos and files, microsecond dates', async () => {
  const long = 'x'.repeat(100);
  const entries = [
    { name: 'Takeout/Keep/plain.json', data: note({ title: '', textContent: '\n  First <line> & more  \n\nthird' }) },
    { name: 'Takeout/Keep/long.json', data: note({ title: '  ', textContent: `${long}\nsecond` }) },
    { name: 'Takeout/Keep/hostile.json', data: note({ title: 'Hostile', textContent: 'ignored',
      textContentHtml: '<p style="font-weight:700" onclick="steal()">Bold<script>alert(1)</script></p>'
        + '<a href="javascript:alert(1)">js</a> <a href=" https://example.org/a?b=1 " target="_blank">web</a>'
        + ' <a href="MAILTO:a@example.org">mail</a> <a href="data:text/html,x">data</a>'
        + '<img src="x" onerror="alert(1)"><iframe src="https://evil.example"></iframe><svg><script>1</script></svg>'
        + '<style>*{}</style><span style="text-decoration:line-through">gone</span><table><tr><td>cell</td></tr></table>' }) },
    { name: 'Takeout/Keep/list.json', data: note({ title: 'List', listContent: [
      { text: 'open <item>', isChecked: false }, { text: 'done', isChecked: true },
      { text: 'rich', textHtml: '<p dir="ltr"><span style="font-style:italic">rich</span></p>', isChecked: true }] }) },
    { name: 'Takeout/Keep/labels.json', data: note({ title: 'Labels', textContent: 'x', isArchived: true,
      labels: [{ name: ' Work ' }, { name: 'Work' }, { name: '' }, { name: 'Archived' }, {}] }) },
    { name: 'Takeout/Keep/trashed.json', data: note({ title: 'Trashed', textContent: 'x', isTrashed: true }) },
    { name: 'Takeout/Keep/media.json', data: note({ title: 'Media', textContent: 'files', attachments: [
      { filePath: 'photo.HEIC', mimetype: '' }, { filePath: 'scan.jpeg', mimetype: 'image/jpeg' },
      { filePath: 'report.pdf', mimetype: 'application/pdf' }, { filePath: 'gone.png', mimetype: 'image/png' }] }) },
    { name: 'Takeout/Keep/links.json', data: note({ title: 'Links', annotations: [
      { url: 'https://example.org/x"y', title: ' Example ', description: 'd' },
      { url: 'javascript:alert(1)', title: 'Click me' }, { url: '', title: ' ', description: 'only a description' },
      { url: '', title: '' }] }) },
    { name: 'Takeout/Keep/empty.json', data: note({ title: 'Empty', textContent: '' }) },
    { name: 'Takeout/Keep/Labels.txt', data: 'Work\n' },
    { name: 'Takeout/Keep/not-a-note.json', data: '{"title":"no dates"}' },
    { name: 'Takeout/Keep/array.json', data: '[{"createdTimestampUsec":1,"title":"x"}]' },
    { name: 'Takeout/Keep/zero.json', data: note({ title: 'zero', createdTimestampUsec: 0 }) },
    { name: 'Takeout/Keep/broken.json', data: '{"title":' },
    { name: 'Takeout/Keep/photo.heic', data: 'HEIC bytes' },
    { name: 'Takeout/Keep/scan.jpg', data: 'JPEG bytes' },
    { name: 'Takeout/Keep/report.pdf', data: 'PDF bytes' },
  ];
  const { notes, statuses, calls } = await runImport(ctx.page, [ctx.make('ours.zip', buildZip(entries))]);
  assert.equal(statuses.at(-1), `Imported 8 notes into ${book}. Skipped 1 note from Keep's trash. 1 attachment was not in the export.`);
  const byTitle = Object.fromEntries(notes.map((n) => [n.title, seen(n)]));

  const plain = byTitle['First <line> & more'];
  assert.equal(plain.html, '<div><br></div><div>  First &lt;line&gt; &amp; more  </div><div><br></div><div>third</div>');
  assert.equal(plain.brief, 'First <line> & more third');
  assert.deepEqual([plain.ctime, plain.mtime], [1700000000, 1700000100]);
  assert.ok(byTitle['x'.repeat(80)], 'a long first line is cut at 80 characters');

  assert.equal(byTitle.Hostile.html, '<p><b>Bold</b></p><a>js</a> <a href="https://example.org/a?b=1">web</a> '
    + '<a href="MAILTO:a@example.org">mail</a> <a>data</a><s>gone</s>cell');
  assert.equal(byTitle.List.html, '<ul><li>☐ open &lt;item&gt;</li><li>☑ <s>done</s></li><li>☑ <s><i>rich</i></s></li></ul>');
  assert.deepEqual(byTitle.Labels.tags, ['Work', 'Archived']);
  assert.equal(byTitle.Trashed, undefined);
  assert.deepEqual(byTitle.Media.files, ['photo.heic (photo)', 'scan.jpg (photo)', 'report.pdf']);
  const placeholder = '<div><img class="syno-notestation-image-object" src="webman/3rdparty/NoteStation/images/transparent.gif" ref></div>';
  assert.equal(byTitle.Media.html, `<div>files</div>${placeholder}${placeholder}`);
  assert.equal(byTitle.Links.html, '<div><a href="https://example.org/x&quot;y">Example</a></div><div>Click me</div><div>only a description</div>');
  assert.equal(byTitle.Empty.html, '<div><br></div>');
  assert.equal(byTitle.Empty.tags.length, 0);

  // The calls themselves: the notebook, then per note create, attach (when there are files) and set.
  const [first, ...rest] = calls;
  assert.deepEqual(first, { api: 'Notebook', version: 2, method: 'create', post: true,
    params: { title: `Google Keep (${TODAY})`, commit_msg: { device: 'desktop' } } });
  const create = rest.find((c) => c.method === 'create' && c.params.title === 'Media');
  assert.deepEqual(create.params, { title: 'Media', parent_id: 'book1', encrypt: false,
    commit_msg: { device: 'desktop', listable: false }, ctime: 1700000000, mtime: 1700000100 });
  const attach = rest[rest.indexOf(create) + 1];
  assert.equal(attach.cmd, 'attach');
  assert.equal(attach.args.token, null);
  assert.equal(attach.args.ver, `v${notes.findIndex((n) => n.title === 'Media') + 1}.1`); // the version create answered
  const set = rest[rest.indexOf(create) + 2];
  assert.equal(set.params.ver, `${attach.args.ver}+attached`);
  assert.deepEqual(Object.keys(set.params), ['object_id', 'content', 'brief', 'mtime', 'commit_msg', 'ver', 'check_conflict']);
  assert.equal(set.params.check_conflict, true);
  assert.equal(set.post, true);
  assert.deepEqual(rest.at(-1), { show: 'book1' });
});

test('messages: nothing found, not a zip, failures listed, one import at a time', async () => {
  const none = await runImport(ctx.page, [ctx.make('Labels.txt', 'Work\n')]);
  assert.deepEqual(none.statuses, ['Reading the Google Keep export…',
    'No Google Keep notes found. Choose the Takeout .zip, or the .json files in its Keep folder.']);
  assert.equal(none.calls.length, 0);

  const bad = await runImport(ctx.page, [ctx.make('takeout.zip', 'not really a zip')]);
  assert.equal(bad.statuses.at(-1), 'Could not import: takeout.zip is not a zip file');

  const titles = ['A', 'B', 'C', 'D', 'E', 'F'];
  const many = buildZip(titles.map((t) => ({ name: `Keep/${t}.json`, data: note({ title: t, textContent: t }) })));
  const fail = { A: 'DSM error 117', C: 'Could not reach the NAS: timed out', D: 'x', E: 'y' };
  const run = await runImport(ctx.page, [ctx.make('many.zip', many)], { fail });
  assert.deepEqual(run.statuses.filter((s) => s.startsWith('Importing')), titles.map((_, i) => `Importing from Google Keep: ${i + 1} of 6…`));
  assert.equal(run.statuses.at(-1), `Imported 2 notes into ${book}. Not imported: A (DSM error 117); `
    + 'C (Could not reach the NAS: timed out); D (x) and 1 more.');
  assert.deepEqual(run.notes.map((n) => n.title), ['B', 'F']);

  const overlapping = await ctx.page.evaluate(async () => {
    const keep = await import('./keep.js');
    let creates = 0;
    let release;
    const gate = new Promise((r) => { release = r; });
    const app = {
      ns: async (api, v, method) => {
        if (api === 'Notebook') { await gate; return { object_id: 'b' }; }
        if (method === 'create') { creates++; return { object_id: 'n', ver: 'v' }; }
        return {};
      },
      rpc: async () => ({}), status: () => {}, showNotebook: () => {},
    };
    const file = new File([JSON.stringify({ createdTimestampUsec: 5e15, title: 't' })], 'n.json');
    const firstRun = keep.importKeep([file], app);
    await keep.importKeep([file], app); // ignored while the first runs
    await keep.importKeep([], app); // nothing happens without files
    release();
    await firstRun;
    return creates;
  });
  assert.equal(overlapping, 1);
});

test('cleaning Keep\'s HTML', async () => {
  const cases = [
    ['<span style="font-weight:700"><span style="font-style:italic">x</span></span>', '<b><i>x</i></b>'],
    ['<span style="font-weight:bold;text-decoration:underline line-through">x</span>', '<s><u><b>x</b></u></s>'],
    ['<span style="font-weight:500">x</span><span style="font-weight:900">y</span>', 'x<b>y</b>'],
    ['<p dir="ltr" class="k" id="p">a<br />b</p>', '<p>a<br>b</p>'],
    ['<ul><li><font color="red">x</font></li></ul><blockquote>q</blockquote>', '<ul><li>x</li></ul><blockquote>q</blockquote>'],
    ['<a href="  http://a.example/  " onclick="x()">a</a><a href="vbscript:x">b</a><a>c</a>', '<a href="http://a.example/">a</a><a>b</a><a>c</a>'],
    ['<noscript><p>n</p></noscript><template><p>t</p></template><math><mi>m</mi></math>', '<p>n</p>'],
    ['<form action="https://x"><input value="v"><button>press</button></form>', 'press'],
    ['</p>text<p', '<p></p>text'],
  ];
  const got = await ctx.page.evaluate(async (inputs) => {
    const { cleanHtml } = await import('./keep.js');
    window.__ran = false;
    const out = inputs.map((html) => cleanHtml(html));
    // Nothing of it runs or loads: the document it is parsed in is detached.
    cleanHtml('<img src="/made/ping" onerror="window.__ran = true"><script>window.__ran = true</script>');
    await new Promise((r) => setTimeout(r, 200));
    return { out, ran: window.__ran };
  }, cases.map(([html]) => html));
  assert.deepEqual(got.out, cases.map(([, want]) => want));
  assert.equal(got.ran, false);
});
