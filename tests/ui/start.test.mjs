import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, openUi } from './harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('the start page shows the product and the version from the bridge', async () => {
  const page = await openUi(browser, server.url, { version: '9.8.7', handlers: { accounts_load: () => [], lock_enabled: () => false, update_supported: () => false } });
  assert.equal(await page.textContent('#product-name'), 'Quillhaven');
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  assert.equal(await page.textContent('#app-version'), '9.8.7');
  const rejected = await page.evaluate(() =>
    import('./bridge.js').then((m) => m.invoke('plugin:biometric|status').then(() => null, (e) => e)));
  assert.equal(rejected, 'Unknown command: plugin:biometric|status');
  await page.close();
});
