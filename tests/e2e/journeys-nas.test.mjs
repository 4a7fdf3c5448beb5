// Whole journeys through the real window against the test NAS, one person's
// task each: a first start with a two-step sign-in that ends with an edit made
// offline reaching the NAS, and a conflict met and resolved. The key screens
// are saved as PNG files (see journeys.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startProgram, startNas, throwawayHome, until } from './webdriver.mjs';
import { makeNotes, signIn, direct } from './notes.mjs';
import { STATE, shown, statusMatches, frameText, typeAtEnd, openRow, shoot } from './journeys.mjs';

const require = createRequire(import.meta.url);
const nasClient = require('../nas/checks/helpers.js');

let nas;
before(async () => {
  // One NAS for the file; each journey uses an account of its own.
  nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});

const nasNote = (id) => nas.control.note({ object_id: id }).note;
const setsOf = (id) => nas.control.log().entries.filter((e) => e.apiMethod === 'set'
  && e.form.some(([k, v]) => k === 'object_id' && v === JSON.stringify(id)));

test('first start, two-step sign-in, read and edit; the next start without the NAS takes an edit that reaches the NAS when it is back', async () => {
  const home = throwawayHome();
  const id = 'note-carol';
  try {
    const first = await startProgram({ home });
    try {
      const s = first.session;
      await s.waitFor(shown('login'), 30000);
      await shoot(s, 'journey1-first-start', { narrow: true });
      await s.click('#add-head');
      await s.type('#login-url', nas.url);
      await s.type('#login-user', 'carol');
      await s.type('#login-pass', 'Lantern-3');
      await s.click('#login-insecure');
      await s.click('#login-go');
      await s.waitFor(shown('otp-row'), 30000);
      await shoot(s, 'journey1-two-step');
      await s.type('#login-otp', '246810');
      await s.click('#login-go');
      await s.waitFor(`${STATE} return state.online && state.account?.user === 'carol' && state.notes.length > 0`, 60000);

      await openRow(s, id);
      const stored = nasNote(id);
      assert.equal(await s.run(`return document.getElementById('title').value`), stored.title);
      const before = (await frameText(s)).trim();
      assert.ok(before.length > 0 && stored.content.includes(before.slice(0, 20)), 'the note as the NAS has it');
      await typeAtEnd(s, ' Read on the first day.');
      await until(() => /Read on the first day\./.test(nasNote(id).content), 20000);
      assert.match(nasNote(id).content, /Read on the first day\./, 'the edit saved by itself');
      await s.waitFor(`${STATE} return state.unsent.size === 0`);
      await shoot(s, 'journey1-note');
    } finally {
      await first.stop();
    }

    // The NAS is away at the next start: the stored list and note, an edit kept here.
    nas.control.fault({ match: { path: '/webapi/entry.cgi' }, action: 'cut', times: null });
    nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'cut', times: null });
    const second = await startProgram({ home });
    try {
      const s = second.session;
      await s.waitFor(`${STATE} return state.account?.user === 'carol' && !!document.querySelector('#notes [data-id]')`, 60000);
      assert.equal(await s.run(`${STATE} return state.online`), false);
      await openRow(s, id);
      assert.match(await frameText(s), /Read on the first day\./, 'the stored text');
      await typeAtEnd(s, ' Written on the train.');
      await s.waitFor(`${STATE} return state.unsent.has(${JSON.stringify(id)})`, 30000);
      await s.waitFor(statusMatches(/^Not saved yet: kept on this device/), 30000);
      await shoot(s, 'journey1-offline');

      // Back: the person asks for a refresh, and the kept edit goes out once.
      nas.control.clearFaults();
      nas.control.clearLog();
      await s.click('#refresh');
      await s.waitFor(`${STATE} return state.online`, 30000);
      // The open note's kept edit goes out with its next save; the person saves.
      await s.click('#save');
      await until(() => /Written on the train\./.test(nasNote(id).content), 30000);
      assert.match(nasNote(id).content, /Read on the first day\. Written on the train\./);
      await s.waitFor(`${STATE} return state.online && state.unsent.size === 0`, 30000);
      const sent = setsOf(id).filter((e) => /Written on the train/.test(e.form.find(([k]) => k === 'content')?.[1] ?? ''));
      assert.equal(sent.length, 1, 'sent once');
      // Signed in again by the device this NAS now knows: no code asked for.
      assert.equal(await s.run(shown('login')), false);
    } finally {
      await second.stop();
    }
  } finally {
    nas.control.clearFaults();
    home.remove();
  }
});

test('a note changed on another device while being edited: the conflict dialog, "keep both", both texts on the NAS', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Packing list', content: '<p>tent, stove</p>' }]);
  const program = await startProgram();
  const other = await nasClient.login(direct(nas));
  try {
    const s = program.session;
    await signIn(s, nas);
    await openRow(s, id);
    await typeAtEnd(s, ', head torch');
    // The laptop saves first.
    await nasClient.ns(direct(nas), other, 'Note', 3, 'set',
      { object_id: id, content: '<p>tent, stove, map</p>', commit_msg: { device: 'desktop' } }, { post: true });
    await s.click('#save');
    await s.waitFor(`return !!document.querySelector('#conflict-dialog[open] #conflict-diff ins')`, 20000);
    assert.match(await s.text('#conflict-diff'), /map/);
    assert.match(await s.text('#conflict-diff'), /head torch/);
    await shoot(s, 'journey2-conflict', { narrow: true });

    await s.click('#conflict-dialog button[value="both"]');
    await s.waitFor(statusMatches(/^Your version was kept as a new note/), 20000);
    const notes = nas.control.state({ user: 'alice' }).notes;
    assert.match(nasNote(id).content, /tent, stove, map/);
    assert.doesNotMatch(nasNote(id).content, /head torch/);
    const copy = notes.find((n) => n.title === 'Packing list (my edits)');
    assert.match(copy?.content ?? '', /tent, stove, head torch/);
    await s.waitFor(`return document.getElementById('notes').textContent.includes('Packing list (my edits)')`);
    await s.waitFor(`${STATE} return state.unsent.size === 0`);
      } finally {
    await program.stop();
    program.home.remove();
  }
});
