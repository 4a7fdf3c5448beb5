// Images on other hosts in notes: nothing is fetched from them until the person
// asks for the open note, or sets Settings to always load them. A second
// loopback server stands in for the other host and counts what reaches it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, waitInPage } from './harness.mjs';
import { IMAGES, startRemoteHost, trackedContent } from './remote-host.mjs';
import { openSignedIn, note, NOTEBOOKS, nsCalls } from './signed-in.mjs';

let server, browser, other;
/** Paths the other host was asked for, in order. */
let hits = [];

before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
  other = await startRemoteHost();
  hits = other.hits;
});
after(async () => {
  await browser?.close();
  await server?.close();
  await other?.close();
});

const host = () => other.url;
const PLACEHOLDER = 'webman/3rdparty/NoteStation/images/transparent.gif';
const PREVIEW = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

/** Every way a note can show an image from another host, and two that load no image at all. */
const tracked = () => note('tracked', {
  title: 'Tracked',
  content: trackedContent(host(), `<div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="r1"></div>`),
  attachment: { f1: { name: 'harbour.jpg', type: 'image', size: 500, ref: 'r1' } },
});

async function openApp(t, notes, { storage = {}, versions = {} } = {}) {
  const page = await openSignedIn(browser, server.url, {
    seed: { notebooks: NOTEBOOKS, notes, versions },
    handlers: { attachment: new Function(`return ${JSON.stringify(PREVIEW)}`) },
  });
  t.after(() => page.close());
  if (Object.keys(storage).length) {
    await page.evaluate((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
  }
  hits.length = 0;
  return page;
}

async function openRow(page, id) {
  await page.click(`#notes .list-row[data-id="${id}"] .note-row, #notes .note-row[data-id="${id}"]`);
  await waitInPage(page, async (id) => {
    const { state } = await import('./state.js');
    return state.current?.object_id === id && state.current.shownHtml !== undefined;
  }, id);
}

/** The photo of the NAS shows as its preview either way. */
const previewShown = (page) => page.waitForFunction((src) => document.getElementById('content').contentDocument
  .querySelector('img[ref="r1"]')?.getAttribute('src') === src, PREVIEW);

/** Gives the frame time to fetch whatever it would (this checks that nothing came). */
const settle = (page) => page.waitForTimeout(600);

test('a note\'s remote images load only when the person asks, for that opening only', async (t) => {
  const page = await openApp(t, [tracked(), note('plain', { content: '<p>No images</p>' })]);
  await openRow(page, 'tracked');
  await previewShown(page);
  await settle(page);
  assert.deepEqual(hits, [], 'nothing fetched from the other host');
  assert.equal(await page.isVisible('#remote-bar'), true);
  assert.equal(await page.textContent('#remote-load'), 'Load remote images');

  await page.click('#remote-load');
  await page.waitForFunction(() => document.getElementById('remote-bar').hidden);
  const end = Date.now() + 10000;
  while (IMAGES.some((p) => !hits.includes(p)) && Date.now() < end) await page.waitForTimeout(50);
  assert.deepEqual([...new Set(hits)].sort(), IMAGES, 'every image, and never a remote style sheet');
  await previewShown(page);
  assert.equal(await page.evaluate(async () => (await import('./saving.js')).changed()), false, 'loading images is not an edit');

  // Another note without remote images shows no bar; coming back asks again.
  await openRow(page, 'plain');
  assert.equal(await page.isHidden('#remote-bar'), true);
  hits.length = 0;
  await openRow(page, 'tracked');
  await previewShown(page);
  await settle(page);
  assert.deepEqual(hits, []);
  assert.equal(await page.isVisible('#remote-bar'), true);
  assert.deepEqual(page.errors ?? [], []);
});

test('with "Always load remote images" set in Settings, they load at once and no bar shows', async (t) => {
  const page = await openApp(t, [tracked()]);
  await page.click('#settings');
  assert.equal(await page.isChecked('#set-remote'), false);
  await page.check('#set-remote');
  assert.equal(await page.evaluate(() => localStorage.getItem('remoteImages')), '1');
  await page.evaluate(() => document.getElementById('settings-dialog').close());
  await openRow(page, 'tracked');
  const end = Date.now() + 10000;
  while (IMAGES.some((p) => !hits.includes(p)) && Date.now() < end) await page.waitForTimeout(50);
  assert.deepEqual([...new Set(hits)].sort(), IMAGES);
  assert.equal(await page.isHidden('#remote-bar'), true);
});

test('an earlier version in the history fetches nothing from other hosts', async (t) => {
  const old = { version: 'v-old', mtime: 1700000000, author: 'Alice', commit_msg: { device: 'desktop' }, snap: { title: 'Old', content: tracked().content } };
  const page = await openApp(t, [note('log', { ver: 'v1' })], { versions: { log: [{ version: 'v1', mtime: 1700000100, author: 'Alice', commit_msg: {}, snap: {} }, old] } });
  await openRow(page, 'log');
  await page.click('#history');
  await page.waitForFunction(() => document.querySelectorAll('#history-list .history-item').length === 2);
  await page.click('#history-list .history-item:nth-child(2)');
  await page.waitForFunction(() => /pixel\.gif/.test(document.getElementById('history-frame').srcdoc));
  await settle(page);
  assert.deepEqual(hits, []);
  assert.equal((await nsCalls(page, 'Note.get')).at(-1).params.ver, 'v-old');
});
