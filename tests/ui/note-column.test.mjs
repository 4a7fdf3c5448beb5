// The note column around the note, in the demo (and "This device" for Ctrl+R):
// the hint with no frame when no note is open, the media panel belonging to the
// note it was drawn for, the demo's own texts and links, and the shortcuts that
// act for every kind of account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, openUi, callsOf, waitInPage } from './harness.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const base = {
  accounts_load: () => [],
  accounts_save: () => null,
  lock_enabled: () => false,
  update_supported: () => true,
  update_check: () => null,
  use_account: () => null,
  cache_get: () => null,
  cache_put: () => null,
  open_url: () => null,
};

async function openDemo(t, handlers = {}) {
  const page = await openUi(browser, server.url, { handlers: { ...base, ...handlers } });
  t.after(() => page.close());
  await page.click('#demo-start');
  await page.waitForFunction(() => document.querySelectorAll('#notes .list-row').length > 0);
  return page;
}

/** Opens a demo note by its id and waits until it is the open note. */
async function openNote(page, id) {
  await page.click(`#notes .list-row[data-id="${id}"]`);
  await waitInPage(page, async (i) => (await import('./state.js')).state.current?.object_id === i, id);
}

/** What the note column shows: the hint, the frame, the media panel. */
const column = (page) => page.evaluate(() => {
  const seen = (id) => document.getElementById(id).getClientRects().length > 0;
  return { hint: seen('empty'), frame: seen('content'), panel: seen('media-panel') };
});

/** Makes the demo's next Note.get for `id` wait until window.__release() (or fail with `error`). */
const holdGet = (page, id, error = null) => page.evaluate(async ({ id, error }) => {
  const { handlers } = await import('./rpc.js');
  const demo = handlers.demo;
  window.__release = null;
  handlers.demo = async (cmd, args) => {
    if (cmd === 'api' && args.method === 'get' && args.params?.object_id === id) {
      handlers.demo = demo;
      await new Promise((r) => { window.__release = r; });
      if (error) throw error;
    }
    return demo(cmd, args);
  };
}, { id, error });

// A NAS account with a copy on this device that the NAS does not answer for yet.
const nasWithCopy = {
  cache_get: (a) => (a.name === 'index' ? '{"notes":[],"books":[],"favorites":[],"tags":[],"todos":[]}' : null),
  login: () => new Promise(() => {}),
};

test('with no note open the column shows the hint and no frame, also after switching to an account with a copy', async (t) => {
  const page = await openDemo(t, nasWithCopy);
  assert.deepEqual(await column(page), { hint: true, frame: false, panel: false });
  await openNote(page, 'd3');
  assert.deepEqual(await column(page), { hint: false, frame: true, panel: false });
  await page.evaluate(async () => {
    const { signIn } = await import('./signin.js');
    signIn({ url: 'https://nas.example', user: 'alice', insecure: false });
  });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Connecting…');
  assert.deepEqual(await column(page), { hint: true, frame: false, panel: false });
});

test('the media panel belongs to its note: closed while the next loads, over a locked note, after an error, after an account switch', async (t) => {
  const page = await openDemo(t, nasWithCopy);
  const withPanel = async () => {
    await openNote(page, 'd2');
    await page.click('#media');
    assert.equal((await column(page)).panel, true);
  };

  // While the next note loads.
  await withPanel();
  await holdGet(page, 'd3');
  await page.click('#notes .list-row[data-id="d3"]');
  await page.waitForFunction(() => typeof window.__release === 'function');
  assert.equal((await column(page)).panel, false, 'while the next note loads');
  await page.evaluate(() => window.__release());
  await waitInPage(page, async () => (await import('./state.js')).state.current?.object_id === 'd3');

  // An encrypted note waiting for its password.
  await withPanel();
  await openNote(page, 'd5');
  await page.waitForSelector('#unlock', { state: 'visible' });
  assert.equal((await column(page)).panel, false, 'over a locked note');

  // A note that fails to open.
  await withPanel();
  await holdGet(page, 'd4', 'Could not reach the NAS: timed out');
  await page.click('#notes .list-row[data-id="d4"]');
  await page.waitForFunction(() => typeof window.__release === 'function');
  await page.evaluate(() => window.__release());
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Could not open note');
  assert.equal((await column(page)).panel, false, 'after an error');

  // Leaving the demo for another account.
  await withPanel();
  await page.evaluate(async () => { (await import('./signin.js')).signIn({ url: 'https://nas.example', user: 'alice', insecure: false }); });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Connecting…');
  assert.equal((await column(page)).panel, false, 'after switching accounts');
});

test('the demo: the welcome note\'s search shortcut works, Donate and links open in the browser', async (t) => {
  const page = await openDemo(t);
  await openNote(page, 'd1');
  const text = await page.frameLocator('#content').locator('body').textContent();
  const [, keys] = /Press (Ctrl\+\w)/.exec(text) ?? [];
  assert.ok(keys, text);
  await page.keyboard.press(keys.replace('Ctrl', 'Control'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

  await page.click('#donate-link');
  await page.evaluate(async () => (await import('./rpc.js')).invoke('open_url', { url: 'https://example.org/recipe' }));
  await page.waitForFunction(() => window.__qhStandIn.calls.filter((c) => c.cmd === 'open_url').length === 2);
  assert.deepEqual((await callsOf(page, 'open_url')).map((c) => c.args.url), ['https://quillhaven.app/donate', 'https://example.org/recipe']);
});

test('Ctrl+R reads the list of "This device" again', async (t) => {
  const page = await openUi(browser, server.url, {
    handlers: {
      ...base,
      accounts_load: () => [{ url: 'local', user: 'This device', insecure: false, local: true }],
      local_list: () => ({
        meta: { version: 1, notebooks: [{ object_id: 'local-default', title: '', preset: true }], favorites: [], todos: [], subs: [] },
        notes: [{ object_id: 'one', title: 'One', parent_id: 'local-default', encrypt: false, recycle: false, ver: 'v1', ctime: 1, mtime: 2, brief: '', attachment: null, tag: [] }],
        broken: [],
      }),
    },
  });
  t.after(() => page.close());
  await page.waitForFunction(() => document.querySelectorAll('#notes .list-row').length === 1);
  await page.evaluate(async () => {
    const { handlers } = await import('./rpc.js');
    const local = handlers.local;
    window.__lists = 0;
    handlers.local = (cmd, args) => {
      if (cmd === 'api' && args.api === 'SYNO.NoteStation.Note' && args.method === 'list') window.__lists++;
      return local(cmd, args);
    };
  });
  await page.keyboard.press('Control+r');
  await page.waitForFunction(() => window.__lists > 0 && document.getElementById('status').textContent === 'Up to date');
});

test('a drop on the note body: files are attached, anything else (moved text, a link) is left to the editing', async (t) => {
  const page = await openDemo(t);
  await openNote(page, 'd3');
  const drop = (withFile) => page.evaluate((withFile) => {
    const doc = document.getElementById('content').contentDocument;
    const data = new DataTransfer();
    if (withFile) data.items.add(new File(['pdf'], 'plan.pdf', { type: 'application/pdf' }));
    else data.setData('text/uri-list', 'https://example.org/');
    const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
    const dropped = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
    doc.body.dispatchEvent(over);
    doc.body.dispatchEvent(dropped);
    return { over: over.defaultPrevented, drop: dropped.defaultPrevented };
  }, withFile);
  assert.deepEqual(await drop(false), { over: false, drop: false });
  assert.deepEqual(await drop(true), { over: true, drop: true });
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Attached 1 file');
});
