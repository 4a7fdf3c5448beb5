// The sign-in screen and the guarded NAS path against the real native side:
// qh-bridge signed in to the test NAS, checked on the NAS's own request log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, waitInPage } from './harness.mjs';
import { openNative, startNas, authLog, nsLog, ALICE, BOB, CAROL } from './native-harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi({ stubs: ['offline.js'] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function nasFor(t, options = {}) {
  const nas = await startNas({ seed: 'minimal', ...options });
  t.after(() => nas.close());
  return nas;
}

async function formSignIn(page, { url, user, pass = '', otp }) {
  await page.waitForSelector('#login', { state: 'visible' });
  if (!(await page.evaluate(() => document.getElementById('add').open))) await page.click('#add-head');
  await page.fill('#login-url', url);
  await page.fill('#login-user', user);
  await page.fill('#login-pass', pass);
  if (otp) await page.fill('#login-otp', otp);
  await page.click('#login-go');
}

const appShown = (page) => page.waitForFunction(() => !document.getElementById('app').hidden, null, { timeout: 60000 });
const errorIs = (page, re) => page.waitForFunction((src) => new RegExp(src).test(document.getElementById('login-error').textContent), re.source, { timeout: 60000 });

test('a sign-in from the form reaches the main window and saves the account', async (t) => {
  const nas = await nasFor(t);
  const { page, bridge } = await openNative(t, browser, server.url, { nas });
  await formSignIn(page, { url: nas.url, user: ALICE.user, pass: ALICE.pass });
  await appShown(page);
  assert.equal(await page.textContent('#account-name'), 'alice');
  assert.deepEqual(authLog(nas).map((e) => [e.user, e.method]), [['alice', 'login']]);
  assert.deepEqual(await bridge.ok('accounts_load'), [{ url: nas.url, user: 'alice', insecure: false }]);
  assert.deepEqual(page.errors, []);
});

test('a wrong password shows the NAS refusal in the form and saves nothing', async (t) => {
  const nas = await nasFor(t);
  const { page, bridge } = await openNative(t, browser, server.url, { nas });
  await formSignIn(page, { url: nas.url, user: ALICE.user, pass: 'not-it' });
  await errorIs(page, /password/i);
  assert.equal(await page.isVisible('#app'), false);
  assert.equal(await page.inputValue('#login-user'), 'alice');
  assert.equal(authLog(nas).length, 1);
  assert.deepEqual(await bridge.ok('accounts_load'), []);
});

test('two-step sign-in: the code row appears, and the code typed with a space is accepted', async (t) => {
  const nas = await nasFor(t);
  const { page } = await openNative(t, browser, server.url, { nas });
  await formSignIn(page, { url: nas.url, user: CAROL.user, pass: CAROL.pass });
  await errorIs(page, /two-step verification/);
  assert.equal(await page.isVisible('#otp-row'), true);
  await formSignIn(page, { url: nas.url, user: CAROL.user, pass: CAROL.pass, otp: `${CAROL.otp.slice(0, 3)} ${CAROL.otp.slice(3)}` });
  await appShown(page);
  const logins = authLog(nas).filter((e) => e.method === 'login');
  assert.equal(logins.length, 2);
  assert.equal(logins[0].otp, undefined);
  assert.equal(logins[1].otp, CAROL.otp);
});

test('an expired session is renewed once, silently, with the saved password, for calls at the same time', async (t) => {
  const nas = await nasFor(t);
  const { page } = await openNative(t, browser, server.url, { nas });
  await formSignIn(page, { url: nas.url, user: ALICE.user, pass: ALICE.pass });
  await appShown(page);
  nas.control.clearLog();
  nas.control.expireSessions({ code: 119 });
  const results = await page.evaluate(async () => {
    const { ns } = await import('./rpc.js');
    const calls = [ns('Notebook', 2, 'list'), ns('Tag', 1, 'list')];
    return Promise.all(calls.map((p) => p.then(() => 'ok', (e) => String(e))));
  });
  assert.deepEqual(results, ['ok', 'ok']);
  assert.deepEqual(authLog(nas).map((e) => [e.user, e.method]), [['alice', 'login']]);
  assert.deepEqual(nsLog(nas).sort(), ['Notebook.list', 'Notebook.list', 'Tag.list', 'Tag.list']);
});

test('switching between accounts on two NAS: each signs in on its own NAS, the saved one with its saved password', async (t) => {
  const nasA = await nasFor(t);
  const nasB = await nasFor(t);
  const { page, bridge } = await openNative(t, browser, server.url, {
    nas: nasA,
    connectTo: [`127.0.0.1:${nasB.port}:127.0.0.1:${nasB.port}`],
  });
  await formSignIn(page, { url: nasA.url, user: ALICE.user, pass: ALICE.pass });
  await appShown(page);

  await page.click('#account-btn');
  await page.click('#account-add');
  await formSignIn(page, { url: nasB.url, user: BOB.user, pass: BOB.pass });
  await page.waitForFunction(() => document.getElementById('account-name').textContent === 'bob' && !document.getElementById('app').hidden);
  assert.deepEqual((await bridge.ok('accounts_load')).map((a) => a.user), ['alice', 'bob']);

  // Back to alice from the Accounts window: no password typed, the saved one is used.
  await page.click('#account-btn');
  await page.click('#account-list .account-row:nth-child(1) .account-pick');
  await page.waitForFunction(() => document.getElementById('account-name').textContent === 'alice');
  await waitInPage(page, async () => (await import('./state.js')).state.online);
  const listed = await page.evaluate(async () => (await import('./rpc.js')).ns('Notebook', 2, 'list').then(() => 'ok', String));
  assert.equal(listed, 'ok');

  assert.deepEqual(authLog(nasA).filter((e) => e.method === 'login').map((e) => e.user), ['alice', 'alice']);
  assert.deepEqual(authLog(nasB).filter((e) => e.method === 'login').map((e) => e.user), ['bob']);
  assert.deepEqual(nsLog(nasB), [], 'nothing for alice reached bob\'s NAS');
  assert.deepEqual(nsLog(nasA), ['Notebook.list']);
  assert.equal(await page.evaluate(() => localStorage.getItem('lastAccount')), `alice @ ${nasA.url}`);
});
