// Markdown export and import in the real window: alice's notes on the test NAS
// exported from Settings into a zip in Downloads, then that zip imported into
// "This device" from Settings, its encrypted note with its password. The
// progress and the summaries are saved as PNG files (see journeys.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { startProgram, startNas } from './webdriver.mjs';
import { signIn } from './notes.mjs';
import { STATE, shown, statusMatches, openRow, shoot } from './journeys.mjs';

let nas;
before(async () => {
  nas = await startNas({ seed: 'demo', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});

/** The notes of the account in use outside the bin: title, tags, notebook's name, photos placed in the text. */
const NOTES = `const { ns } = await import('./rpc.js');
  const books = (await ns('Notebook', 2, 'list')).notebooks;
  const { notes } = await ns('Note', 3, 'list', { offset: 0, limit: 10000 });
  const out = [];
  for (const n of notes.filter((x) => !x.recycle)) {
    const full = await ns('Note', 3, 'get', { object_id: n.object_id });
    const book = books.find((b) => b.object_id === n.parent_id);
    out.push({ title: n.title, encrypt: !!n.encrypt, tags: [...(full.tag ?? [])].sort(), ctime: full.ctime, mtime: full.mtime,
      notebook: book ? book.title || 'Default notebook' : 'Notes', photos: (String(full.content).match(/<img[^>]*\\bref="/g) ?? []).length });
  }
  return out.sort((a, b) => a.title.localeCompare(b.title));`;

test('export a NAS account as Markdown from Settings, import the zip into "This device": the same notes, photos shown', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    const before = await s.run(NOTES);

    // A note's text is held back by the NAS long enough to see the progress (under the
    // 30 s a request may take).
    nas.control.fault({ match: { api: 'SYNO.NoteStation.Note', method: 'get' }, times: 1, action: 'delay', ms: 25000 });
    await s.click('#settings');
    await s.waitFor(shown('export-markdown'));
    await s.click('#export-markdown');
    await s.waitFor(statusMatches(/^Exporting \d+ of \d+…$/), 30000);
    await shoot(s, 'markdown-export-progress');
    // Notes are asked for a few ahead: the one held back may be any of the first.
    assert.match(await s.text('#status'), /^Exporting \d+ of \d+…$/, 'the pictures show the progress');
    await s.waitFor(statusMatches(/^(Exported|Could not)/), 120000);
    const zipName = readdirSync(path.join(program.home.dir, 'Downloads')).find((n) => n.endsWith('.zip'));
    assert.equal(await s.text('#status'),
      `Exported ${before.length} notes as Markdown to Downloads/${zipName}. 1 encrypted note stays encrypted.`);
    await shoot(s, 'markdown-export-done');
    await s.run(`document.getElementById('settings-dialog').close(); return true`);

    // "This device", from the account menu's sign-in screen.
    await s.run(`await (await import('./signin.js')).startLocal(); return true`);
    await s.waitFor(`${STATE} return state.localOn && state.notes.length > 0`, 30000);
    await s.click('#settings');
    await s.waitFor(shown('import-markdown'));
    // The button closes Settings and opens the desktop's file picker; the file is
    // handed to the picker's input as the picker would.
    await s.run(`document.getElementById('settings-dialog').close();
      document.getElementById('markdown-input').hidden = false; return true`);
    await s.cmd('POST', `/element/${await s.find('#markdown-input')}/value`, { text: path.join(program.home.dir, 'Downloads', zipName) });
    await s.run(`document.getElementById('markdown-input').hidden = true; return true`);
    await s.waitFor(shown('md-password'), 60000);
    assert.match(await s.text('#status'), /^Importing Markdown: \d+ of \d+…$/);
    assert.equal(await s.text('#md-password-text'), '“Bank details” is encrypted. Enter its password to import it; it stays encrypted.');
    await shoot(s, 'markdown-import-password');
    await s.type('#md-password', 'opensesame');
    await s.click('#md-password-dialog button[value=ok]');
    await s.waitFor(statusMatches(/^(Imported|Could not)/), 120000);
    assert.equal(await s.text('#status'), `Imported ${before.length} notes from Markdown.`);
    // The notes went to several notebooks: all of them are shown.
    assert.equal(await s.run(`${STATE} return state.navKey`), 'all');
    await shoot(s, 'markdown-import-done');

    // The notes the import made, beside This device's welcome note.
    const after = (await s.run(NOTES)).filter((n) => before.some((b) => b.title === n.title));
    assert.deepEqual(after, before);
    // The photos are shown in the imported note.
    const id = await s.run(`${STATE} return state.notes.find((n) => n.title === 'Harbour walk')?.object_id`);
    await openRow(s, id);
    await s.waitFor(`const imgs = [...document.getElementById('content').contentDocument.querySelectorAll('img')];
      return imgs.length === 2 && imgs.every((img) => img.complete && img.naturalWidth > 0)`, 30000);
    await shoot(s, 'markdown-imported-photos');
  } finally {
    await program.stop();
    program.home.remove();
  }
});
