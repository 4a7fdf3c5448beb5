// Never lose an edit and never overwrite one, in the real window against the
// test NAS: a kill mid-edit, a change made elsewhere while editing, and the NAS
// going away in the middle of a save.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startProgram, startNas, throwawayHome, until } from './webdriver.mjs';
import { makeNotes, signIn, openById, keys, clickInFrame, direct, xkeys, CTRL, END } from './notes.mjs';

const require = createRequire(import.meta.url);
const nasClient = require('../nas/checks/helpers.js');

let nas;
before(async () => {
  nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});
afterEach(() => {
  nas.control.clearFaults();
});

const note = (id) => nas.control.note({ object_id: id }).note;
const sets = (id) => nas.control.log().entries.filter((e) => e.apiMethod === 'set' && e.form.some(([k, v]) => k === 'object_id' && v === JSON.stringify(id)));
const everyNote = () => nas.control.state({ user: 'alice' }).notes;
const unreachable = () => nas.control.fault({ match: { path: '/webapi/entry.cgi' }, action: 'cut', times: null });
const statusIs = (text) => `return document.getElementById('status').textContent === ${JSON.stringify(text)}`;

/** Types at the end of the open note's body. */
async function typeAtEnd(s, text) {
  await clickInFrame(s, 'p');
  await keys(s, [[CTRL, END], ...text]);
}

test('an edit kept as a draft before the program is killed is on screen after a restart without the NAS, and sent once when it is back', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Kill test', content: '<p>before the crash</p>' }]);
  const home = throwawayHome();
  try {
    const first = await startProgram({ home });
    await signIn(first.session, nas);
    await openById(first.session, id);
    // The save that follows the draft never reaches the NAS before the kill, however slow the machine.
    nas.control.fault({ match: { api: 'SYNO.NoteStation.Note', method: 'set' }, action: 'hang', times: null });
    await typeAtEnd(first.session, ' survivor');
    // Killed as soon as the draft is in the offline copy on disk.
    await first.session.waitFor(`const { invoke } = await import('./bridge.js');
      const drafts = await invoke('cache_get', { name: 'drafts' });
      const draft = await invoke('cache_get', { name: 'draft:' + ${JSON.stringify(id)} });
      return !!drafts?.includes(${JSON.stringify(id)}) && !!draft?.includes('survivor');`, 10000);
    // SIGKILL to the driver's process group: the program dies with it, nothing gets to run.
    process.kill(-first.driver.pid, 'SIGKILL');
    await first.session.close().catch(() => {});
    assert.doesNotMatch(note(id).content, /survivor/, 'the save had not gone out yet');

    unreachable();
    const second = await startProgram({ home });
    const s = second.session;
    try {
      await s.waitFor(`const { state } = await import('./state.js'); return state.notes.length > 0 && state.unsent.size === 1`, 60000);
      await openById(s, id);
      assert.match(await s.run(`return document.getElementById('content').contentDocument.body.textContent`), /before the crash survivor/);

      nas.control.clearFaults();
      nas.control.clearLog();
      // Back online: the next refresh signs in again; moving on saves the open note.
      await s.run(`(await import('./offline.js')).refreshIndex(true); return true`);
      await s.waitFor(`return (await import('./state.js')).state.online`, 60000);
      const other = everyNote().find((n) => n.object_id !== id && !n.recycle);
      await openById(s, other.object_id);
      await until(() => /survivor/.test(note(id).content), 10000);
      // Once nothing waits to be sent any more, the edit must have gone out exactly once.
      await s.waitFor(`return (await import('./state.js')).state.unsent.size === 0`);
      assert.equal(sets(id).filter((e) => /survivor/.test(e.form.find(([k]) => k === 'content')[1])).length, 1, 'sent once');
      assert.match(note(id).content, /before the crash survivor/);
    } finally {
      await second.stop();
    }
  } finally {
    home.remove();
  }
});

test('a change made elsewhere while editing meets the conflict dialog; each choice keeps both texts where expected', async () => {
  const ids = await makeNotes(nas, ['mine', 'both', 'theirs'].map((c) => ({ title: `Conflict ${c}`, content: `<p>shared start ${c}</p>` })));
  const program = await startProgram();
  const s = program.session;
  const other = await nasClient.login(direct(nas));
  try {
    await signIn(s, nas);
    for (const [i, choice] of ['mine', 'both', 'theirs'].entries()) {
      const id = ids[i];
      await openById(s, id);
      await typeAtEnd(s, ' local');
      // Another device saves first.
      await nasClient.ns(direct(nas), other, 'Note', 3, 'set', { object_id: id, content: '<p>changed elsewhere</p>', commit_msg: { device: 'desktop' } }, { post: true });
      xkeys('ctrl+s');
      await s.waitFor(`return !!document.querySelector('#conflict-dialog[open]')`, 10000);
      await s.waitFor(`return !!document.querySelector('#conflict-diff ins')`, 10000);
      assert.match(await s.text('#conflict-diff'), /changed elsewhere/);
      await s.click(`#conflict-dialog button[value="${choice}"]`);
      const message = { mine: 'Saved your version. The one it replaced is in History.', both: 'Your version was kept as a new note', theirs: 'Showing the latest version' }[choice];
      await s.waitFor(statusIs(message), 20000);
      const nasText = note(id).content;
      const copy = everyNote().find((n) => n.title === `Conflict ${choice} (my edits)`);
      const onScreen = await s.run(`return document.getElementById('content').contentDocument.body.textContent`);
      if (choice === 'mine') {
        assert.match(nasText, /shared start mine local/);
        assert.ok(note(id).versions.some((v) => /changed elsewhere/.test(JSON.stringify(v))), 'the replaced text stays in the history');
        assert.match(onScreen, /local/);
      } else if (choice === 'both') {
        assert.match(nasText, /changed elsewhere/);
        assert.match(copy?.content ?? '', /shared start both local/);
      } else {
        assert.match(nasText, /changed elsewhere/);
        assert.equal(copy, undefined);
        assert.match(onScreen, /changed elsewhere/);
      }
      await s.waitFor(`return (await import('./state.js')).state.unsent.size === 0`);
    }
  } finally {
    await program.stop();
  }
});

test('the NAS cut off mid-save: the draft stays, the status says so, and it is sent after the next refresh', async () => {
  const [id, next] = await makeNotes(nas, [{ title: 'Cut test', content: '<p>steady</p>' }, { title: 'Elsewhere', content: '<p>x</p>' }]);
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    await openById(s, next);
    await openById(s, id);
    nas.control.fault({ match: { api: 'SYNO.NoteStation.Note', method: 'set' }, action: 'cutMidway', times: null });
    await typeAtEnd(s, ' cut');
    await s.waitFor(`return document.getElementById('status').textContent.startsWith('Not saved yet: kept on this device and sent when the NAS can be reached (')`, 40000);
    assert.deepEqual(await s.run(`return [...(await import('./state.js')).state.unsent]`), [id]);
    // The person moves on while the NAS is still away; the edit waits on this device.
    await openById(s, next);
    nas.control.clearFaults();
    nas.control.clearLog();
    await s.run(`(await import('./offline.js')).refreshIndex(true); return true`);
    await s.waitFor(statusIs('Sent 1 edit made while offline'), 30000);
    assert.match(note(id).content, /steady cut/);
    assert.equal(sets(id).length, 1);
  } finally {
    await program.stop();
  }
});
