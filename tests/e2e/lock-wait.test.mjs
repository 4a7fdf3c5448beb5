// The app lock's count of wrong PINs in the real window with the real keyring:
// the wait after five wrong PINs outlives a restart and holds even for the
// right PIN, and while the lock is up the window passes no shortcut on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { xkeys } from './notes.mjs';
import { startDriver, until as waitUntil } from './webdriver.mjs';

const binary = process.env.QH_BINARY ?? path.resolve('build/quillhaven');
const PIN = '2580';
const KEY_ENTER = '\uE007';
let driver, session, home;

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'qh-e2e-lock-wait-'));
  process.env.XDG_DATA_HOME = path.join(home, 'data');
  driver = await startDriver();
});

after(async () => {
  await session?.close().catch(() => {});
  driver?.stop();
  rmSync(home, { recursive: true, force: true });
});

// The shared wait, with what it waits for named first.
const until = (fn, what, ms = 20000) => waitUntil(fn, ms, what);

async function element(css) {
  const el = await session.cmd('POST', '/element', { using: 'css selector', value: css });
  return Object.values(el)[0];
}
const type = async (css, text) => session.cmd('POST', `/element/${await element(css)}/value`, { text });
const page = (body) => session.run(body);
const shown = (id) => page(`const el = document.getElementById(${JSON.stringify(id)});
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';`);
const native = (cmd, args = {}) => page(`const { invoke } = await import('./bridge.js');
  return invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((ok) => ({ ok }), (err) => ({ err }));`);

// Counts the shortcuts the window passes on to the interface, then presses Ctrl+N.
async function shortcutsPassedOn() {
  await page(`window.passedOn ??= 0;
    if (!window.counting) { window.counting = true; addEventListener('quill-key', () => { window.passedOn++; }); }
    return null;`);
  const before = await page('return window.passedOn;');
  xkeys('ctrl+n');
  await new Promise((r) => setTimeout(r, 1000));
  return (await page('return window.passedOn;')) - before;
}

// Moves the end of the running wait into the past, as time passing would.
function endTheWait() {
  const entry = execFileSync('secret-tool', ['lookup', 'service', 'Quillhaven', 'account', 'app-lock'], { encoding: 'utf8' });
  execFileSync('secret-tool', ['store', '--label=Quillhaven: app-lock', 'service', 'Quillhaven', 'account', 'app-lock'],
    { input: entry.replace(/"wait_until":\d+/, '"wait_until":1') });
}

test('five wrong PINs hold the lock across a restart, even against the right PIN, and no shortcut passes the lock', async () => {
  session = await driver.newSession(binary);
  await until(() => shown('login'), 'the sign-in screen');
  if ((await native('lock_enabled')).ok) assert.deepEqual(await native('lock_reset'), { ok: null });
  assert.deepEqual(await native('lock_set', { current: null, pin: PIN }), { ok: null });
  await session.close().catch(() => {});

  session = await driver.newSession(binary);
  await until(() => shown('lock-pin'), 'the lock screen');
  assert.equal(await shortcutsPassedOn(), 0, 'Ctrl+N reached the interface behind the lock');
  for (let i = 0; i < 5; i++) {
    await until(() => page(`return !document.getElementById('lock-pin').disabled;`), 'the PIN field');
    await type('#lock-pin', `1111${KEY_ENTER}`);
    await until(async () => (await session.text('#lock-error')) !== '', 'the wrong PIN refused');
    if (i < 4) await page(`document.getElementById('lock-error').textContent = ''; return null;`);
  }
  await session.close().catch(() => {});

  // Started again: the right PIN does not open the lock while the wait runs.
  session = await driver.newSession(binary);
  await until(() => shown('lock-pin'), 'the lock screen after the restart');
  await type('#lock-pin', `${PIN}${KEY_ENTER}`);
  await until(async () => (await session.text('#lock-error')) !== '' || !(await shown('lock-pin')), 'an answer to the PIN');
  assert.equal(await shown('lock-pin'), true, 'the lock opened during the wait');
  assert.match((await native('lock_check', { pin: PIN })).err ?? '', /^Too many tries\. Wait \d+ seconds\.$/);

  // Once the wait is over, the right PIN opens it, and shortcuts pass again.
  endTheWait();
  await until(() => page(`return !document.getElementById('lock-pin').disabled;`), 'the PIN field', 60000);
  await type('#lock-pin', `${PIN}${KEY_ENTER}`);
  await until(async () => !(await shown('lock')), 'the lock to go');
  assert.equal(await shortcutsPassedOn(), 1);
  assert.deepEqual(await native('lock_reset'), { ok: null });
});
