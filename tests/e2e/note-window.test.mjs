// The note in the real window, as a person meets it on the desktop: the toolbar
// following the cursor inside the script-free note frame, files dragged from
// another program onto the note's text or picked in the desktop's chooser
// (streamed to the NAS or into the store on this device by their handles), misspelt words marked, and the photos
// of a note in a narrow window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startNas, startProgram, until } from './webdriver.mjs';
import { SHOTS, STATE, shown } from './journeys.mjs';
import { chooseInDialog, dragOntoNote, openById, signIn, xclick, xkeys } from './notes.mjs';
import { readPng } from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

/** Starts with "This device" and a new note whose text is `html`, open and editable. */
async function localNote(s, title, html) {
  await s.waitFor(shown('login'), 30000);
  await s.click('#local-start');
  await s.waitFor(`return document.getElementById('notes').textContent.includes('Welcome to Quillhaven')`, 30000);
  await s.click('#new');
  await s.waitFor(shown('title'));
  await s.type('#title', title);
  await s.run(`document.getElementById('content').contentDocument.body.innerHTML = args[0]; return true;`, [html]);
  await s.waitFor(`${STATE} return state.current && state.unsent.size === 0 && !state.saving`);
}

const lit = (s, cmd) => s.run(`return document.querySelector('#tools button[data-cmd="${cmd}"]').classList.contains('on')`);

test('the toolbar lights the formats where the cursor is, moved by a click or a key inside the note', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await localNote(s, 'Formats', '<p>plain words here</p><p><b>heavy words here</b></p><ul><li>listed item</li></ul>');
    await xclick(s, 'b');
    await until(() => lit(s, 'bold'), 5000, 'Bold lit in the bold words');
    assert.equal(await lit(s, 'insertUnorderedList'), false);
    await xclick(s, 'li');
    await until(async () => (await lit(s, 'insertUnorderedList')) && !(await lit(s, 'bold')), 5000, 'the list lit, Bold not, in the list');
    // Keys move the cursor too: up from the list into the bold line.
    xkeys('Up');
    await until(async () => (await lit(s, 'bold')) && !(await lit(s, 'insertUnorderedList')), 5000, 'Bold lit again after Up');
    await xclick(s, 'p');
    await until(async () => !(await lit(s, 'bold')), 5000, 'nothing lit in plain text');
  } finally {
    await program.stop();
    program.home.remove();
  }
});

/** Records every call over the bridge from now on, whole: the bridge sends each as the JSON text of {cmd, args}. */
const recordCalls = (s) => s.run(`const text = JSON.stringify; window.__calls = [];
  JSON.stringify = function (value, ...rest) {
    const out = text.call(JSON, value, ...rest);
    if (value && typeof value === 'object' && typeof value.cmd === 'string' && 'args' in value) window.__calls.push(out);
    return out;
  };
  return true;`);

const sha = (b) => createHash('sha256').update(b).digest('hex');

test('a file dragged from another program onto a note on this device is copied into the store whole; the text stays as it was', async () => {
  const program = await startProgram();
  const s = program.session;
  const file = path.join(program.home.dir, 'route-map.pdf');
  // More than one piece of the copy, bytes of every value.
  const bytes = Buffer.concat([Buffer.from('%PDF-1.4 route map\n'), randomBytes(2 * 1024 * 1024 + 5)]);
  writeFileSync(file, bytes);
  let source;
  try {
    await localNote(s, 'Dropped on', '<p>The plan for Saturday.</p><p>Meet at the harbour.</p>');
    const before = await s.run(`return document.getElementById('content').contentDocument.body.innerHTML`);
    await recordCalls(s);
    source = await dragOntoNote(s, file);
    await s.waitFor(`return document.getElementById('status').textContent === 'Attached 1 file'`, 20000);
    const attached = await s.run(`${STATE} return [state.current.object_id, Object.entries(state.current.attachment ?? {}).map(([id, f]) => [id, f.name, f.size])]`);
    const [noteId, [[fileId, name, size]]] = attached;
    assert.deepEqual([name, size], ['route-map.pdf', bytes.length]);
    assert.equal(await s.text('#media'), 'Media (1)');
    assert.equal(await s.run(`return document.getElementById('content').contentDocument.body.innerHTML`), before, 'nothing was put into the text');
    // The drop is over: clicks reach the note's text again.
    assert.equal(await s.run(`return getComputedStyle(document.getElementById('content')).pointerEvents`), 'auto');

    // The store holds the file byte for byte, copied by the native side from the
    // handle: neither its bytes nor its path crossed the bridge.
    const stored = path.join(program.home.env.XDG_DATA_HOME, 'net.corvale.quillhaven', 'local', 'files', noteId, fileId);
    assert.equal(sha(readFileSync(stored)), sha(bytes));
    const sent = (await s.run(`return window.__calls`)).map((text) => JSON.parse(text));
    assert.equal(sent.some((c) => c.cmd === 'chosen_file_data'), false);
    assert.deepEqual(sent.filter((c) => c.cmd === 'local_file_put').map((c) => [typeof c.args.handle, 'data' in c.args]), [['string', false]]);
    assert.equal(JSON.stringify(sent).includes(program.home.dir), false, 'no path crossed the bridge');
  } finally {
    source?.kill();
    await program.stop();
    program.home.remove();
  }
});

test('a NAS note: a dropped file and a file picked in the desktop\'s chooser reach the NAS whole, and the page never sees a path', async () => {
  const nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
  const program = await startProgram();
  const s = program.session;
  // Bytes of every value, and more than one buffer of the transfer.
  const dropped = path.join(program.home.dir, 'survey data.bin');
  const droppedBytes = randomBytes(3 * 1024 * 1024 + 11);
  writeFileSync(dropped, droppedBytes);
  const picked = path.join(program.home.dir, 'harbour.jpg');
  const pickedBytes = readFileSync(path.join(here, '../nas/fixtures/harbour.jpg'));
  writeFileSync(picked, pickedBytes);
  const stored = () => nas.control.note({ object_id: 'note-first' }).note.files.map((f) => f.sha256);
  let source;
  try {
    await signIn(s, nas);
    // (The window's message handler itself cannot be wrapped.)
    await recordCalls(s);
    await openById(s, 'note-first');
    const files = () => s.run(`${STATE} return Object.values(state.current.attachment ?? {}).map((f) => f.name).sort().join()`);

    source = await dragOntoNote(s, dropped);
    await until(() => stored().length === 1, 60000, 'the dropped file on the NAS');
    assert.deepEqual(stored(), [sha(droppedBytes)]);
    await until(async () => (await files()) === 'survey data.bin', 20000, 'the dropped file in the note');

    // The paperclip opens the desktop's chooser; a person types the file's path into it.
    await s.click('#attach');
    await chooseInDialog('Attach files', picked);
    await until(() => stored().length === 2, 60000, 'the picked file on the NAS');
    assert.deepEqual(stored(), [sha(droppedBytes), sha(pickedBytes)]);
    await until(async () => (await files()) === 'harbour.jpg,survey data.bin', 20000, 'the picked file in the note');
    // A picked photo carries its ref but is attached only, not placed in the text.
    const note = nas.control.note({ object_id: 'note-first' }).note;
    const ref = Object.values(note.attachment).find((f) => f.name === 'harbour.jpg').ref;
    assert.match(Buffer.from(ref, 'base64').toString('utf8'), /^\d+harbour\.jpg$/);
    await s.waitFor(`return document.getElementById('status').textContent === 'Attached 1 file'`, 20000);
    assert.equal(await s.run(`return document.getElementById('content').contentDocument.querySelectorAll('img[ref="' + args[0] + '"]').length`, [ref]), 0);
    assert.ok(!nas.control.note({ object_id: 'note-first' }).note.content.includes(`ref="${ref}"`), 'the picked photo is not in the text');

    // What crossed the bridge: handles, names, sizes and types; no path, no bytes.
    const sent = await s.run(`return window.__calls`);
    assert.equal(sent.some((text) => text.includes(program.home.dir)), false, 'no path crossed the bridge');
    const attaches = sent.map((text) => JSON.parse(text)).filter((c) => c.cmd === 'attach');
    assert.deepEqual(attaches.map((c) => c.args.files.map((f) => [f.name, typeof f.handle, 'data' in f])),
      [[['survey data.bin', 'string', false]], [['harbour.jpg', 'string', false]]]);
    // A handle works once: the dropped file's again is refused.
    const again = await s.run(`const { native } = await import('./rpc.js'); const { state } = await import('./state.js');
      try { await native('attach', { objectId: 'note-first', ver: state.current.ver, token: null, files: [args[0]] }); return 'sent'; }
      catch (e) { return String(e); }`, [attaches[0].args.files[0]]);
    assert.equal(again, 'This file is no longer at hand: choose it again.');
    assert.equal(stored().length, 2);
  } finally {
    source?.kill();
    await program.stop();
    program.home.remove();
    await nas.close();
  }
});

/**
 * How many clearly red pixels the element shows. WebKit marks misspelt words with
 * a thin red wavy line; drawn without compositing it is antialiased to pinks
 * such as (240, 120, 120), while the note's dark text stays grey.
 */
async function redPixels(s, css) {
  const shot = readPng(Buffer.from(await s.cmd('GET', `/element/${await s.find(css)}/screenshot`), 'base64'));
  let n = 0;
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      const [r, g, b] = shot.pixel(x, y);
      if (r >= 200 && r - g >= 80 && r - b >= 80) n++;
    }
  }
  return n;
}

test('a misspelt word typed into a note is marked; turned off in Settings, it is not', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await localNote(s, 'Spelling', '');
    assert.equal(await redPixels(s, '#content'), 0, 'nothing marked in correct text');
    // Typed as a person would, into the note's text.
    await s.cmd('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': await s.find('#content') } });
    await s.cmd('POST', `/element/${await s.find('body')}/value`, { text: 'Plans for the weekend: meet at the station tomorow morning. ' });
    await s.cmd('POST', '/frame/parent', {});
    await s.waitFor(`return document.getElementById('content').contentDocument.body.textContent.includes('tomorow morning')`, 30000);
    // The checker runs beside the typing; on a busy machine it can take a while.
    await until(async () => (await redPixels(s, '#content')) > 10, 90000, 'the misspelt word marked');
    mkdirSync(SHOTS, { recursive: true });
    await s.screenshotTo(path.join(SHOTS, 'spell-check.png'));

    await s.click('#settings');
    await s.click('#set-spell');
    await s.click('#settings-dialog button[value="done"]');
    await until(async () => (await redPixels(s, '#content')) === 0, 30000, 'no mark with spell checking off');
  } finally {
    await program.stop();
    program.home.remove();
  }
});

test('narrow window: a note\'s photos in two columns, every target at least 44 px both ways', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await s.waitFor(shown('login'), 30000);
    await s.setWindowRect({ width: 420, height: 820 });
    await s.waitFor(`return innerWidth <= 420`, 5000);
    await s.click('#demo-start');
    await s.waitFor(`return !!document.querySelector('#notes .list-row[data-id="d2"]')`, 30000);
    await s.click('#notes .list-row[data-id="d2"]');
    await s.waitFor(`${STATE} return state.current?.object_id === 'd2' && !document.getElementById('media').hidden`);
    await s.click('#media');
    await s.waitFor(`return [...document.querySelectorAll('#media-panel .media-cell img')].every((i) => i.complete && i.naturalWidth > 0)`);
    const shape = await s.run(`const panel = document.getElementById('media-panel');
      const columns = new Set([...panel.querySelectorAll('.media-cell')].map((c) => Math.round(c.getBoundingClientRect().left)));
      const small = [...panel.querySelectorAll('button, input')].filter((el) => el.getClientRects().length)
        .map((el) => [el, (el.closest('label') ?? el).getBoundingClientRect()])
        .filter(([, r]) => r.width < 44 || r.height < 44)
        .map(([el, r]) => (el.className || el.getAttribute('aria-label')) + ' ' + Math.round(r.width) + 'x' + Math.round(r.height));
      return { columns: columns.size, small };`);
    assert.deepEqual(shape, { columns: 2, small: [] });
    mkdirSync(SHOTS, { recursive: true });
    await s.screenshotTo(path.join(SHOTS, 'media-narrow.png'));
  } finally {
    await program.stop();
    program.home.remove();
  }
});
