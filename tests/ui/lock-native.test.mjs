// The App lock section of Settings against the real native side: the rules for
// a PIN and their texts come from qh-bridge's lock commands, and the PIN lands
// in (and leaves) the keychain of the test session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser } from './harness.mjs';
import { openNative } from './native-harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const LONG = { timeout: 60000 };

test('setting, changing and turning off the PIN: the native side judges the PIN and the current one', async (t) => {
  const { page, bridge } = await openNative(t, browser, server.url);
  assert.equal(await bridge.ok('lock_enabled'), false);
  try {
    await pinDialogs(page, bridge);
  } finally {
    // Whatever happened, no PIN stays behind in the shared keychain.
    await bridge.call('lock_reset');
  }
});

async function pinDialogs(page, bridge) {
  await page.waitForSelector('#login', { state: 'visible', ...LONG });
  await page.click('#local-start');
  await page.waitForSelector('#app', { state: 'visible', ...LONG });
  await page.click('#settings');
  await page.waitForSelector('#settings-dialog[open]');

  const error = () => page.textContent('#pin-error');
  const tryPin = async (pin, again = pin) => {
    await page.evaluate(() => { document.getElementById('pin-error').textContent = ''; });
    await page.fill('#pin-new', pin);
    await page.fill('#pin-again', again);
    await page.click('#pin-save');
  };

  await page.click('#lock-change');
  await page.waitForSelector('#pin-dialog[open]');
  // Longer than 12 the field itself does not take; the command refuses it all the same.
  assert.equal(await bridge.err('lock_set', { current: null, pin: '1234567890123' }), 'Use 4 to 12 digits.');
  for (const bad of ['12a4', '123', '１２３４', ' 1234', '']) {
    await tryPin(bad);
    await page.waitForFunction(() => document.getElementById('pin-error').textContent !== '');
    assert.equal(await error(), 'Use 4 to 12 digits.', `"${bad}" refused`);
    assert.equal(await bridge.ok('lock_enabled'), false, `"${bad}" was not stored`);
  }
  await tryPin('2580');
  await page.waitForSelector('#pin-dialog:not([open])', { state: 'attached' });
  assert.equal(await bridge.ok('lock_enabled'), true);

  // Changing it needs the current PIN.
  await page.click('#lock-change');
  await page.fill('#pin-current', '9999');
  await tryPin('5555');
  await page.waitForFunction(() => document.getElementById('pin-error').textContent !== '');
  assert.equal(await error(), 'The current PIN is wrong.');
  await page.click('#pin-dialog button[value="cancel"]');
  assert.equal(await bridge.ok('lock_enabled'), true, 'the old PIN still holds');

  // Turning it off with the right one.
  await page.click('#lock-off');
  await page.fill('#pin-current', '2580');
  await page.click('#pin-save');
  await page.waitForSelector('#pin-dialog:not([open])', { state: 'attached' });
  assert.equal(await bridge.ok('lock_enabled'), false);
}
