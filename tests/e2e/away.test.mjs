// Leaving the real window: the focus taken by another window and the window
// taken off the screen, through the X server (nothing in the page overridden).
// The app lock comes down after the chosen time away, a blank cover hides the
// notes while the window is hidden, and an edit is saved at once when the
// window loses the focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CTRL, END, clickInFrame, keys, makeNotes, openById, signIn } from './notes.mjs';
import { startNas, startProgram, until } from './webdriver.mjs';
import { focusWindow, hideWindow, otherWindow, programWindow, showWindow } from './xwindow.mjs';

const PIN = '2580';
const KEY_ENTER = '\uE007';
const TITLE = 'Harbour plans 4711';

let nas, elsewhere;
before(async () => {
  nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
  elsewhere = await otherWindow();
});
after(async () => {
  elsewhere?.close();
  await nas?.close();
});

const shown = (id) => `const el = document.getElementById(${JSON.stringify(id)});
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';`;
const native = (s, cmd, args = {}) => s.run(`const { invoke } = await import('./bridge.js');
  return invoke(args[0], args[1]).then((ok) => ({ ok }), (err) => ({ err }));`, [cmd, args]);
const readable = (s) => s.run('return document.body.innerText.includes(args[0]);', [TITLE]);
/** Sets "Lock after" as the Settings field does. */
const lockAfter = (s, seconds) => s.run(`const after = document.getElementById('lock-after');
  after.value = args[0]; after.dispatchEvent(new Event('change', { bubbles: true })); return true;`, [String(seconds)]);
const lockState = (s) => s.run(`const el = document.getElementById('lock');
  return el.hidden ? 'open' : el.hasAttribute('data-cover') ? 'cover' : 'pin';`);

test('away from the window: the lock comes down after the chosen time, and a hidden window shows a blank cover', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await s.waitFor(shown('login'), 30000);
    // The keyring of the test run is shared: start from no PIN.
    if ((await native(s, 'lock_enabled')).ok) assert.deepEqual(await native(s, 'lock_reset'), { ok: null });
    await s.click('#local-start');
    await s.waitFor(shown('app'));
    await s.click('#new');
    await s.waitFor(shown('title'));
    await s.type('#title', TITLE);
    await s.waitFor(`return document.getElementById('notes').innerText.includes(${JSON.stringify(TITLE)})`);
    await s.click('#settings');
    await s.click('#lock-change');
    await s.type('#pin-new', PIN);
    await s.type('#pin-again', PIN);
    await s.click('#pin-save');
    await s.waitFor(`return !document.getElementById('pin-dialog').open`);
    await s.run(`document.getElementById('settings-dialog').close(); return true;`);

    const win = programWindow();
    focusWindow(win);
    await s.waitFor('return document.hasFocus()');

    // An hour chosen: away for longer than the shortest wait, and still open.
    await lockAfter(s, 3600);
    elsewhere.focus();
    await s.waitFor('return !document.hasFocus()');
    await s.waitFor(`const { lock } = await import('./lock.js'); return lock.awayAt > 0 && Date.now() - lock.awayAt > 7000`, 30000);
    assert.equal(await lockState(s), 'open', 'locked before the chosen hour');

    // "Right away": it comes down (after the few seconds a file dialog may take).
    await lockAfter(s, 0);
    await s.waitFor(shown('lock-pin'), 30000);
    assert.equal(await readable(s), false, 'the note is readable behind the lock');
    focusWindow(win);
    await s.waitFor('return document.hasFocus()');
    await s.type('#lock-pin', `${PIN}${KEY_ENTER}`);
    await s.waitFor(`return document.getElementById('lock').hidden`);
    assert.equal(await readable(s), true);

    // Hidden: a blank cover at once; back within the chosen time, no PIN; after it, the PIN.
    for (const [seconds, back] of [[3600, 'open'], [0, 'pin']]) {
      await lockAfter(s, seconds);
      hideWindow(win);
      await s.waitFor(`return document.visibilityState === 'hidden'`);
      await s.waitFor(`return document.getElementById('lock').hasAttribute('data-cover')`);
      assert.equal(await lockState(s), 'cover');
      assert.equal(await readable(s), false, 'the note is readable under the cover');
      showWindow(win);
      focusWindow(win);
      await s.waitFor(`return document.visibilityState === 'visible'`);
      await until(async () => (await lockState(s)) !== 'cover', 15000, 'the cover to go');
      assert.equal(await lockState(s), back, `back after a hidden time with "Lock after" ${seconds} s`);
    }
    await s.type('#lock-pin', `${PIN}${KEY_ENTER}`);
    await s.waitFor(`return document.getElementById('lock').hidden`);
    assert.equal(await readable(s), true);
  } finally {
    await native(s, 'lock_reset').catch(() => {});
    await program.stop();
    program.home.remove();
  }
});

test('an edit is saved at once when the window loses the focus, before the save timer', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Saved on leaving', content: '<p>start</p>' }]);
  const sets = () => nas.control.log().entries.filter((e) => e.apiMethod === 'set'
    && e.form.some(([k, v]) => k === 'object_id' && v === JSON.stringify(id)));
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    await openById(s, id);
    const win = programWindow();
    focusWindow(win);
    await s.waitFor('return document.hasFocus()');
    // The save timer is held back: only leaving the window can send the edit.
    await s.run(`window.__setTimeout = window.setTimeout;
      window.setTimeout = (fn, ms, ...rest) => (ms === 1500 ? 0 : window.__setTimeout(fn, ms, ...rest)); return true;`);
    nas.control.clearLog();
    await clickInFrame(s, 'p');
    await keys(s, [[CTRL, END], ' ', 'l', 'e', 'f', 't']);
    await s.waitFor(`return (await import('./saving.js')).changed()`);
    assert.equal(sets().length, 0, 'a save went out while the window had the focus');

    elsewhere.focus();
    await s.waitFor('return !document.hasFocus()');
    await until(() => sets().length > 0, 15000, 'the save sent on leaving the window');
    assert.match(JSON.parse(Object.fromEntries(sets()[0].form).content), /start left/);
    await s.waitFor(`return document.getElementById('status').textContent === 'Saved'`);
  } finally {
    await s.run(`if (window.__setTimeout) window.setTimeout = window.__setTimeout; return true;`).catch(() => {});
    await program.stop();
    program.home.remove();
  }
});
