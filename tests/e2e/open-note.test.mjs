// The open note in the real window against the test NAS: the bar's actions that
// take it off the list close it cleanly, the narrow window's back button saves
// before it goes back, and closing the window right after typing keeps the edit.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, startNas, throwawayHome, sleep, until } from './webdriver.mjs';
import { makeNotes, signIn, openById } from './notes.mjs';
import { STATE, shown, frameText, typeAtEnd, openRow } from './journeys.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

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

const nasNote = (id) => nas.control.note({ object_id: id }).note;
const statusOf = (s) => s.run(`return document.getElementById('status').textContent`);
const listed = (s, id) => s.run(`return !!document.querySelector('#notes [data-id=' + JSON.stringify(args[0]) + ']')`, [id]);

/** Presses a bar button (and confirms when asked), then checks the column is empty and the status stays. */
async function closesCleanly(s, id, button, status, { confirm = false } = {}) {
  // Pressed from the page: the driver may call a button of the crowded bar "not interactable".
  await s.run(`document.querySelector(args[0]).click(); return true`, [button]);
  if (confirm) {
    await s.waitFor(`return !!document.querySelector('#confirm-dialog[open]')`);
    await s.click('#confirm-ok');
  }
  await s.waitFor(`${STATE} return state.current === null`, 60000);
  await sleep(500); // a frame load that came late would have changed the status by now
  assert.equal(await statusOf(s), status, button);
  assert.equal((await frameText(s)).trim(), '', `${button}: nothing of the note stays in the column`);
  assert.equal(await s.run(`return document.getElementById('content').contentDocument.querySelectorAll('img').length`), 0);
  assert.equal(await s.run(shown('empty')), true, `${button}: the hint shows`);
  assert.equal(await s.run(shown('bar')), false);
  assert.equal(await listed(s, id), false, `${button}: the note left the list`);
}

test('deleting, archiving, deleting forever and emptying the bin with the note open: the status, an empty column, the list', async () => {
  const photo = '<img src="webman/3rdparty/NoteStation/images/transparent.gif" ref="bm9wZQ==">';
  const [binned, archived, emptied] = await makeNotes(nas, [
    { title: 'To the bin', content: `<p>going away</p>${photo}` },
    { title: 'To the archive', content: '<p>kept for later</p>' },
    { title: 'Emptied', content: '<p>last one</p>' },
  ]);
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    await openRow(s, binned);
    await closesCleanly(s, binned, '#trash', 'Moved to the recycle bin');
    assert.equal(nasNote(binned).recycle, true);

    await openRow(s, archived);
    await closesCleanly(s, archived, '#archive', 'Archived');
    assert.ok(nasNote(archived).tag.includes('Archived'));

    // In the bin: delete one forever, then empty the bin with the other open.
    await openRow(s, emptied);
    await closesCleanly(s, emptied, '#trash', 'Moved to the recycle bin');
    await s.click('#notebooks [data-key="bin"]');
    await openRow(s, binned);
    await closesCleanly(s, binned, '#purge', 'Deleted', { confirm: true });
    assert.equal(nas.control.state({ user: 'alice' }).notes.some((n) => n.object_id === binned), false);
    await openRow(s, emptied);
    await closesCleanly(s, emptied, '#empty-bin', 'Recycle bin emptied', { confirm: true });
    assert.equal(nas.control.state({ user: 'alice' }).notes.some((n) => n.recycle), false);
  } finally {
    await program.stop();
  }
});

test('the narrow window\'s "Back to notes" saves the open note, then shows the list', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Narrow', content: '<p>small screen</p>' }]);
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    await s.setWindowRect({ width: 600, height: 800 });
    await s.waitFor(`return innerWidth <= 700`, 5000);
    await openById(s, id);
    assert.equal(await s.run(`return document.getElementById('app').dataset.pane`), 'note');
    await typeAtEnd(s, ' on the bus');
    await s.click('#back-notes');
    await s.waitFor(`return document.getElementById('app').dataset.pane === 'notes'`, 10000);
    assert.match(nasNote(id).content, /small screen on the bus/, 'saved before going back');
    assert.equal(await s.run(shown('notes')), true);
  } finally {
    await program.stop();
  }
});

/** The program's window id and process id. */
function programWindow() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Quillhaven']).toString().trim().split('\n');
  const win = ids[ids.length - 1];
  return { win, pid: Number(execFileSync('xdotool', ['getwindowpid', win]).toString().trim()) };
}

/** True once the process has ended (a zombie waiting for its parent counts as ended). */
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z') ?? true;
  } catch {
    return true;
  }
}

test('closing the window or ending the session right after typing keeps the edit: it is there at the next start', async () => {
  for (const how of ['close button', 'SIGTERM']) {
    const [id] = await makeNotes(nas, [{ title: `Closed by ${how}`, content: '<p>typed then</p>' }]);
    const home = throwawayHome();
    try {
      const first = await startProgram({ home });
      try {
        await signIn(first.session, nas);
        await openById(first.session, id);
        // The NAS takes the save but never answers: only what the program keeps on this device can hold the edit.
        nas.control.fault({ match: { api: 'SYNO.NoteStation.Note', method: 'set' }, action: 'hang', times: null });
        const { win, pid } = programWindow();
        await typeAtEnd(first.session, ' and closed');
        if (how === 'close button') execFileSync('python3', [path.join(here, 'close-window.py'), win]);
        else process.kill(pid, 'SIGTERM');
        assert.ok(await until(() => ended(pid), 10000), `${how}: the program quit`);
      } finally {
        await first.stop();
      }
      nas.control.clearFaults();
      const second = await startProgram({ home });
      try {
        const s = second.session;
        await s.waitFor(`${STATE} return state.online && state.notes.length > 0`, 60000);
        // The kept edit goes out when the live list is in.
        assert.ok(await until(() => /typed then and closed/.test(nasNote(id).content), 20000),
          `${how}: the edit reached the NAS after the restart (NAS has ${nasNote(id).content})`);
        await openById(s, id);
        assert.match(await frameText(s), /typed then and closed/);
      } finally {
        await second.stop();
      }
    } finally {
      home.remove();
    }
  }
});
