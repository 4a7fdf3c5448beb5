// The app lock in the real window with the real keyring: a PIN set in
// Settings, the program started again behind the lock, a wrong and the right
// PIN, the notes unreadable while locked, and the reset for a forgotten PIN,
// which keeps the notes of "This device".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDriver, until as waitUntil } from './webdriver.mjs';

const binary = process.env.QH_BINARY ?? path.resolve('build/quillhaven');
const TITLE = 'Harbour plans 4711';
const PIN = '2580';
let driver, session, home;

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'qh-e2e-lock-'));
  process.env.XDG_DATA_HOME = path.join(home, 'data');
  driver = await startDriver();
});

after(async () => {
  await session?.close().catch(() => {});
  driver?.stop();
  rmSync(home, { recursive: true, force: true });
});

// The shared wait, with what it waits for named first.
const until = (fn, what, ms = 15000) => waitUntil(fn, ms, what);

const KEY_ENTER = '\uE007';
async function element(css) {
  const el = await session.cmd('POST', '/element', { using: 'css selector', value: css });
  return Object.values(el)[0];
}
const click = async (css) => session.cmd('POST', `/element/${await element(css)}/click`, {});
const type = async (css, text) => session.cmd('POST', `/element/${await element(css)}/value`, { text });
const page = (body) => session.run(body);
const shown = (id) => page(`const el = document.getElementById(${JSON.stringify(id)});
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';`);
const native = (cmd, args = {}) => page(`const { invoke } = await import('./bridge.js');
  return invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((ok) => ({ ok }), (err) => ({ err }));`);
const readable = () => page('return document.body.innerText;');

async function screenshot(name) {
  const dir = process.env.QH_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `${name}.png`), Buffer.from(await session.screenshot(), 'base64'));
}

test('set a PIN, start behind the lock, refuse a wrong PIN, open with the right one, reset when forgotten', async () => {
  session = await driver.newSession(binary);
  await until(() => shown('login'), 'the sign-in screen');
  // The keyring of the test run is shared: start from no PIN.
  if ((await native('lock_enabled')).ok) assert.deepEqual(await native('lock_reset'), { ok: null });

  // A note on this device, then a PIN from Settings.
  await click('#local-start');
  await until(() => shown('app'), 'the This device account');
  await click('#new');
  await until(() => shown('title'), 'a new note');
  await type('#title', TITLE);
  await until(async () => (await page(`return document.getElementById('notes').innerText;`)).includes(TITLE), 'the note in the list');
  await click('#settings');
  await click('#lock-change');
  await type('#pin-new', PIN);
  await type('#pin-again', PIN);
  await click('#pin-save');
  await until(async () => !(await page(`return document.getElementById('pin-dialog').open;`)), 'the PIN dialog to close');
  assert.equal(await session.text('#lock-info'), 'On. Quillhaven asks for your PIN when it opens.');
  assert.deepEqual(await native('lock_enabled'), { ok: true });
  // An hour away before it locks by itself: a display without a window
  // manager may never give the window the focus, and this machine may be slow.
  await page(`const after = document.getElementById('lock-after');
    after.value = '3600';
    after.dispatchEvent(new Event('change', { bubbles: true }));
    return null;`);
  // Let the note reach the disk before the program goes.
  await until(async () => JSON.stringify((await native('local_load')).ok?.notes ?? []).includes(TITLE), 'the note on disk');
  await session.close().catch(() => {});

  // Started again: the lock comes first, and nothing behind it loads.
  session = await driver.newSession(binary);
  await until(() => shown('lock-pin'), 'the lock screen');
  assert.equal(await page(`return (await import('./lock.js')).lock.after;`), 3_600_000, 'the chosen time outlived the restart');
  assert.equal(await shown('app'), false);
  assert.ok(!(await readable()).includes(TITLE));
  assert.equal(await page(`return document.getElementById('lock').hasAttribute('data-cover');`), false);
  await screenshot('lock-screen');

  await type('#lock-pin', `1111${KEY_ENTER}`);
  await until(async () => (await session.text('#lock-error')) === 'Wrong PIN.', 'the wrong PIN refused');
  assert.equal(await shown('lock-pin'), true);

  await type('#lock-pin', `${PIN}${KEY_ENTER}`);
  await until(async () => !(await shown('lock')), 'the lock to go');
  await until(async () => (await readable()).includes(TITLE), 'the note after unlocking');

  // Locked over the open note: nothing of it can be read in the page.
  await page(`const { askUnlock } = await import('./lock.js'); askUnlock(); return null;`);
  await until(() => shown('lock-pin'), 'the lock screen over the note');
  assert.ok(!(await readable()).includes(TITLE), 'the note is readable behind the lock');
  await screenshot('locked-over-note');

  // Forgot PIN: reset, and the program starts over with no saved accounts.
  await click('#lock-forgot');
  await until(() => shown('reset-go'), 'the reset dialog');
  await click('#reset-go');
  await until(() => shown('login').catch(() => false), 'the sign-in screen after the reset');
  assert.equal(await shown('lock'), false);
  assert.deepEqual(await native('lock_enabled'), { ok: false });
  assert.deepEqual(await native('accounts_load'), { ok: [] });

  // The notes of this device stayed.
  await click('#local-start');
  await until(async () => (await readable()).includes(TITLE), 'the note of this device after the reset');
});
