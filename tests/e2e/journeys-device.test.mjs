// Whole journeys through the real window on this computer alone, one person's
// task each: "This device" exported and restored, the demo tried and left, the
// app lock set, met at the next start and opened. The key screens are saved as
// PNG files (see journeys.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { startProgram, throwawayHome } from './webdriver.mjs';
import { ENTER, STATE, shown, statusMatches, frameText, typeAtEnd, openRow, shoot } from './journeys.mjs';

test('"This device": a note written, everything exported, the note deleted for good, the backup restored', async () => {
  const program = await startProgram();
  const s = program.session;
  const TITLE = 'Garden plan';
  const BODY = 'Tomatoes by the south wall';
  try {
    await s.waitFor(shown('login'), 30000);
    await s.click('#local-start');
    await s.waitFor(`return document.getElementById('notes').textContent.includes('Welcome to Quillhaven')`, 30000);
    await s.click('#new');
    await s.waitFor(shown('title'));
    await s.type('#title', TITLE);
    await s.cmd('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': await s.find('#content') } });
    await s.cmd('POST', `/element/${await s.find('body')}/value`, { text: BODY });
    await s.cmd('POST', '/frame/parent', {});
    await s.waitFor(`${STATE} return state.notes.some((n) => n.title === ${JSON.stringify(TITLE)}) && state.unsent.size === 0`);
    await shoot(s, 'journey3-this-device');

    await s.click('#settings');
    await s.click('#export-local');
    await s.waitFor(statusMatches(/^(Exported|Could not)/), 30000);
    const exported = await s.text('#status');
    const folder = readdirSync(path.join(program.home.dir, 'Downloads')).find((n) => n.startsWith('Quillhaven export '));
    assert.equal(exported, `Exported all notes to Downloads/${folder}. Open index.html there to read them.`);
    await shoot(s, 'journey3-settings');
    await s.run(`document.getElementById('settings-dialog').close(); return true`);

    // Into the bin, then the bin emptied: gone for good.
    await s.click('#trash');
    await s.click('#notebooks [data-key="bin"]');
    await s.click('#empty-bin');
    await s.waitFor(shown('confirm-ok'));
    await s.click('#confirm-ok');
    await s.waitFor(`${STATE} return !state.notes.some((n) => n.title === ${JSON.stringify(TITLE)})`);

    await s.click('#settings');
    // The file picker is the desktop's; the file is handed to its input as the picker would.
    await s.run(`document.getElementById('restore-input').hidden = false; return true`);
    await s.cmd('POST', `/element/${await s.find('#restore-input')}/value`,
      { text: path.join(program.home.dir, 'Downloads', folder, 'Quillhaven backup.zip') });
    await s.waitFor(statusMatches(/^(Restored|Could not)/), 30000);
    // The welcome note never left; the restored note comes back beside it.
    assert.equal(await s.text('#status'), 'Restored 1 note. 1 note was already here and kept as is.');
    await s.run(`document.getElementById('settings-dialog').close(); return true`);
    await s.click('#notebooks [data-key="all"]');
    const id = await s.waitFor(`${STATE} return state.notes.find((n) => n.title === ${JSON.stringify(TITLE)} && !n.recycle)?.object_id`);
    await openRow(s, id);
    assert.equal((await frameText(s)).trim(), BODY);
  } finally {
    await program.stop();
    program.home.remove();
  }
});

test('the demo: tried, a note edited, left; nothing of it is kept for the next start', async () => {
  const home = throwawayHome();
  try {
    const program = await startProgram({ home });
    try {
      const s = program.session;
      await s.waitFor(shown('login'), 30000);
      await s.click('#demo-start');
      await s.waitFor(`return document.getElementById('status').textContent === 'Demo: sample notes, nothing is saved'`, 30000);
      const id = await s.run(`return document.querySelector('#notes [data-id]').dataset.id`);
      await openRow(s, id);
      await typeAtEnd(s, ' Trying this out.');
      await s.waitFor(`return document.getElementById('content').contentDocument.body.textContent.includes('Trying this out.')`);
      await shoot(s, 'journey4-demo', { narrow: true });

      await s.click('#account-btn');
      await s.waitFor(shown('leave-demo'));
      await shoot(s, 'journey4-accounts');
      await s.click('#leave-demo');
      await s.waitFor(shown('login'));
      assert.equal(await s.run(shown('app')), false);
      assert.deepEqual(await s.run(`return (await import('./rpc.js')).native('accounts_load')`), []);
    } finally {
      await program.stop();
    }
    const again = await startProgram({ home });
    try {
      await again.session.waitFor(shown('login'), 30000);
      assert.equal(await again.session.run(shown('app')), false, 'the next start is the sign-in screen');
    } finally {
      await again.stop();
    }
  } finally {
    home.remove();
  }
});

test('the app lock: a PIN set in Settings, the next start behind the lock, opened with the PIN, then turned off', async () => {
  const PIN = '4826';
  const TITLE = 'Welcome to Quillhaven';
  const home = throwawayHome();
  const native = (s, cmd, args = {}) => s.run(`return (await import('./bridge.js')).invoke(args[0], args[1]).then((ok) => ({ ok }), (err) => ({ err }))`, [cmd, args]);
  let program = await startProgram({ home });
  try {
    let s = program.session;
    await s.waitFor(shown('login'), 30000);
    // The keyring of a test run is shared by its window tests: start from no PIN.
    if ((await native(s, 'lock_enabled')).ok) await native(s, 'lock_reset');
    await s.click('#local-start');
    await s.waitFor(`return document.getElementById('notes').textContent.includes(${JSON.stringify(TITLE)})`, 30000);
    await s.click('#settings');
    await s.click('#lock-change');
    await s.type('#pin-new', PIN);
    await s.type('#pin-again', PIN);
    await s.click('#pin-save');
    await s.waitFor(`return !document.getElementById('pin-dialog').open`);
    assert.equal(await s.text('#lock-info'), 'On. Quillhaven asks for your PIN when it opens.');
    // Not by itself during the test: a display without a window manager may never focus the window.
    await s.run(`const after = document.getElementById('lock-after'); after.value = '3600';
      after.dispatchEvent(new Event('change', { bubbles: true })); return true`);
    await s.run(`document.getElementById('lock-info').scrollIntoView(); return true`);
    await shoot(s, 'journey5-lock-set');
    await program.stop();

    program = await startProgram({ home });
    s = program.session;
    await s.waitFor(shown('lock-pin'), 30000);
    assert.equal(await s.run(shown('app')), false);
    assert.ok(!(await s.run(`return document.body.innerText`)).includes(TITLE), 'nothing readable behind the lock');
    await shoot(s, 'journey5-locked', { narrow: true });
    await s.type('#lock-pin', `${PIN}${ENTER}`);
    await s.waitFor(`return document.getElementById('notes').textContent.includes(${JSON.stringify(TITLE)})`, 30000);
    assert.equal(await s.run(shown('lock')), false);

    await s.click('#settings');
    await s.click('#lock-off');
    await s.type('#pin-current', PIN);
    await s.click('#pin-save');
    await s.waitFor(`return !document.getElementById('pin-dialog').open`);
    assert.deepEqual(await native(s, 'lock_enabled'), { ok: false });
  } finally {
    // Whatever happened, the shared keyring is left without a PIN.
    await native(program.session, 'lock_reset').catch(() => {});
    await program.stop();
    home.remove();
  }
});
