// The interface in Chromium against the real native side: the bridge stand-in
// forwards every call to a qh-bridge process (data folders of its own, every
// host name sent to the test NAS on loopback, the test CA trusted), so sign-ins,
// the saved password and the api command run through the real commands.
//
//   const nas = await startNas({ seed: 'minimal' });
//   const { page, bridge } = await openNative(t, browser, server.url, { nas });
//   ... nas.log holds what reached the NAS.
import { Bridge, startNas, CA_FILE, ALICE, BOB, CAROL } from '../connection/harness.mjs';
import { watchPage } from './harness.mjs';

export { startNas, CA_FILE, ALICE, BOB, CAROL };

// Forwards every command the page sends to `bridge`, answering as the real bridge would.
const forwardAll = `window.__qhStandIn = { version: '1.1.4', calls: [], handlers: new Proxy({}, {
  get: (_, cmd) => typeof cmd !== 'string' ? undefined : async (args) => {
    const answer = await window.__qhNative(cmd, args);
    if ('err' in answer) throw answer.err;
    return answer.ok;
  },
}) };`;

/**
 * Opens the interface with a fresh qh-bridge behind it; both end with the test.
 * @param {import('node:test').TestContext} t
 * @param {import('playwright-core').Browser} browser
 * @param {string} baseUrl  from serveUi()
 * @param {{ nas?: any, connectTo?: string[], bridge?: Bridge, init?: string, viewport?: object }} options
 *   `bridge`: reuse one (a second window of the same program); `connectTo`: extra curl redirections.
 */
export async function openNative(t, browser, baseUrl, { nas, connectTo = [], bridge, init, viewport } = {}) {
  const own = !bridge;
  bridge ??= new Bridge({ nas, connectTo });
  const page = watchPage(await browser.newPage(viewport ? { viewport } : {}));
  await page.exposeFunction('__qhNative', (cmd, args) => bridge.call(cmd, args));
  await page.addInitScript(forwardAll);
  if (init) await page.addInitScript(init);
  await page.goto(baseUrl);
  t.after(async () => {
    await page.close().catch(() => {});
    if (own) await bridge.close();
  });
  return { page, bridge };
}

// The NAS's log of sign-in requests, as [user, method] pairs.
export function authLog(nas) {
  return nas.log.filter((e) => e.api === 'SYNO.API.Auth').map((e) => {
    const f = Object.fromEntries([...(e.query ?? []), ...(e.form ?? [])]);
    return { user: f.account, method: e.apiMethod, otp: f.otp_code };
  });
}

// The Note Station calls the NAS received, as "Api.method" texts.
export function nsLog(nas) {
  return nas.log.filter((e) => e.api?.startsWith('SYNO.NoteStation.')).map((e) => `${e.api.slice(17)}.${e.apiMethod}`);
}
