// The offline copy in the real window: a start with the NAS unreachable shows
// the stored list, notebooks and notes at once; a slow list of one account that
// lands after switching to another puts nothing into the other's list or copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, startNas, throwawayHome, sleep, until } from './webdriver.mjs';

let nas;
before(async () => {
  // Its own certificate: the accounts tick "Trust this NAS's own certificate".
  nas = await startNas({ seed: 'demo', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});

const STATE = `const { state } = await import('./state.js');`;

async function formSignIn(s, user, pass) {
  await s.waitFor(`const el = document.getElementById('login'); return el && !el.hidden`, 60000);
  if (!(await s.run(`return document.getElementById('add').open`))) await s.click('#add-head');
  await s.type('#login-url', nas.url);
  await s.type('#login-user', user);
  await s.type('#login-pass', pass);
  if (!(await s.run(`return document.getElementById('login-insecure').checked`))) await s.click('#login-insecure');
  await s.click('#login-go');
  await s.waitFor(`${STATE} return state.account?.user === ${JSON.stringify(user)} && state.online && state.notes.length > 0`, 60000);
}

/** Ids of the notes a NAS user can list. */
function nasIds(user) {
  return nas.control.state({ user }).notes.map((n) => n.object_id);
}

test('with the NAS unreachable, the next start shows the stored list, notebooks and stored notes at once', async () => {
  nas.control.reset({ seed: 'demo' });
  const home = throwawayHome();
  try {
    let opened;
    const first = await startProgram({ home });
    try {
      const s = first.session;
      await formSignIn(s, 'alice', 'Harbour-7');
      // Open a note so that its text is stored too; then wait until the list and the note are in the copy.
      opened = await s.run(`${STATE}
        const { openNote } = await import('./editor.js');
        const n = state.shownNotes.find((x) => !x.encrypt);
        await openNote(n);
        return { id: n.object_id, title: n.title, books: document.querySelectorAll('#notebooks button.nav-item').length };`);
      await s.waitFor(`const { invoke } = await import('./rpc.js');
        return !!(await invoke('cache_get', { name: 'index' })) && !!(await invoke('cache_get', { name: 'note:' + ${JSON.stringify(opened.id)} }));`, 30000);
    } finally {
      await first.stop();
    }

    nas.control.fault({ match: { path: '/webapi/entry.cgi' }, action: 'hang', times: null });
    nas.control.fault({ match: { path: '/webapi/query.cgi' }, action: 'hang', times: null });
    nas.control.clearLog();
    const second = await startProgram({ home });
    try {
      const s = second.session;
      const shown = await s.waitFor(`${STATE}
        const rows = document.querySelectorAll('#notes .note-row').length;
        if (!rows) return null;
        return { rows, books: document.querySelectorAll('#notebooks button.nav-item').length, online: state.online };`, 30000);
      assert.ok(shown.rows > 5, `rows drawn: ${shown.rows}`);
      assert.equal(shown.books, opened.books, 'every view and notebook of the copy');
      assert.equal(shown.online, false);

      const note = await s.run(`${STATE}
        const { openNote } = await import('./editor.js');
        await openNote(state.notes.find((n) => n.object_id === ${JSON.stringify(opened.id)}));
        return { title: document.getElementById('title').value, content: state.current?.content?.length ?? 0 };`);
      assert.equal(note.title, opened.title);
      assert.ok(note.content > 0, 'the stored text was opened');
      await s.waitFor(`return document.getElementById('content').contentDocument?.body?.textContent.trim().length > 0`, 10000).catch(async (e) => {
        // Seen once on a loaded machine: say what the window showed instead.
        const seen = await s.run(`${STATE} const f = document.getElementById('content');
          return { open: state.current?.object_id ?? null, content: state.current?.content?.length ?? 0, status: document.getElementById('status').textContent,
            empty: !document.getElementById('empty').hidden, frame: f.contentDocument?.readyState, body: f.contentDocument?.body?.innerHTML.length ?? null };`);
        throw new Error(`${e.message}; the window: ${JSON.stringify(seen)}`);
      });
      assert.equal(nas.log.filter((e) => e.api === 'SYNO.NoteStation.Note' && e.apiMethod === 'get').length, 0,
        'the stored note opened without asking the NAS');
    } finally {
      await second.stop();
    }
  } finally {
    nas.control.clearFaults();
    home.remove();
  }
});

test('a slow list of account A that lands after switching to B puts nothing of A into B\'s list or copy', async () => {
  nas.control.reset({ seed: 'demo' });
  const aliceOnly = new Set(nasIds('alice').filter((id) => !nasIds('bob').includes(id)));
  assert.ok(aliceOnly.size > 5);
  const program = await startProgram();
  try {
    const s = program.session;
    await formSignIn(s, 'alice', 'Harbour-7');
    await s.click('#account-btn');
    await s.click('#account-add');
    await formSignIn(s, 'bob', 'Garden-9');
    await s.waitFor(`const { invoke } = await import('./rpc.js');
      return JSON.parse(await invoke('cache_get', { name: 'index' }) ?? 'null')?.notes?.length === ${nasIds('bob').length};`, 30000);

    // Back to alice, whose list now takes 5 s; as soon as it was asked for, on to bob.
    nas.control.clearLog();
    nas.control.fault({ match: { api: 'SYNO.NoteStation.Note', method: 'list' }, action: 'delay', ms: 5000, times: 1 });
    await s.click('#account-btn');
    await s.click('#account-list .account-row:nth-child(1) .account-pick');
    for (let i = 0; i < 200 && !nas.log.some((e) => e.apiMethod === 'list' && e.api === 'SYNO.NoteStation.Note'); i++) await sleep(50);
    assert.equal(await s.run(`${STATE} return state.account.user`), 'alice');
    await s.click('#account-btn');
    await s.click('#account-list .account-row:nth-child(2) .account-pick');
    await s.waitFor(`${STATE} return state.account.user === 'bob' && state.online`, 60000);

    // Alice's answer goes out; then every timer of the list and its copy (800 ms) has had time to run.
    const aliceList = nas.log.find((e) => e.api === 'SYNO.NoteStation.Note' && e.apiMethod === 'list');
    await until(() => aliceList.status !== undefined, 30000, "alice's slow list answered");
    await sleep(1500);
    const after = await s.run(`${STATE}
      const { invoke } = await import('./rpc.js');
      const copy = JSON.parse(await invoke('cache_get', { name: 'index' }));
      return { user: state.account.user, list: state.notes.map((n) => n.object_id), copy: copy.notes.map((n) => n.object_id) };`);
    assert.equal(after.user, 'bob');
    assert.deepEqual(after.list.filter((id) => aliceOnly.has(id)), [], 'nothing of alice in bob\'s list');
    assert.deepEqual(after.copy.filter((id) => aliceOnly.has(id)), [], 'nothing of alice in bob\'s copy');
    assert.deepEqual(after.list.sort(), nasIds('bob').sort());
    const lists = nas.log.filter((e) => e.api === 'SYNO.NoteStation.Note' && e.apiMethod === 'list');
    assert.equal(lists.length, 2, 'one list for alice (slow) and one for bob');
  } finally {
    await program.stop();
    program.home.remove();
  }
});
