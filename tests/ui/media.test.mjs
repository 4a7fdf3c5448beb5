// The media panel and attaching files, against the in-page Note Station.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serveUi, launchBrowser, waitInPage } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS, nsCalls, statusText } from './signed-in.mjs';

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const PLACEHOLDER = 'webman/3rdparty/NoteStation/images/transparent.gif';
const PHOTOS = note('photos', {
  title: 'Photos',
  content: `<p>Harbour</p><div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="r1"></div><p>and more</p>`,
  attachment: {
    f1: { name: 'harbour.jpg', type: 'image', size: 500, ref: 'r1' },
    f2: { name: 'diagram.png', type: 'image', size: 1572864 },
    f3: { name: 'route-map.pdf', type: 'binary', size: 2048 },
  },
});

const handlers = {
  attachment: (a) => {
    window.__downloads = [...(window.__downloads ?? []), a];
    return a.save ? `/home/me/Downloads/${a.folder ? `${a.folder}/` : ''}${a.name}`
      : 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  },
  attach: (a) => {
    window.__attaches = [...(window.__attaches ?? []), a];
    const n = window.__ns.note(a.objectId);
    if (a.ver !== n.ver) throw 'DSM error 1064';
    a.files.forEach((f, i) => {
      n.attachment[`up${i}`] = { name: f.name, type: /\.png$/.test(f.name) ? 'image' : 'binary', size: atob(f.data).length, ...(f.ref ? { ref: f.ref } : {}) };
    });
    n.ver = `v-up-${window.__attaches.length}`;
    return { ver: n.ver, attachment: n.attachment };
  },
};

async function openPhotos(t) {
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes: [PHOTOS, note('other')] }, handlers });
  t.after(() => page.close());
  await page.click('#notes .list-row[data-id="photos"] .note-row, #notes .note-row[data-id="photos"]');
  await waitInPage(page, () => import('./state.js').then((m) => m.state.current?.shownHtml !== undefined));
  return page;
}

test('the panel lists photos as cells and files as rows; a selection downloads into a folder named after the note', async (t) => {
  const page = await openPhotos(t);
  await page.waitForFunction(() => !document.getElementById('media').hidden);
  assert.equal(await page.textContent('#media'), 'Media (3)');
  await page.click('#media');
  assert.equal(await page.locator('#media-panel .media-cell').count(), 2);
  assert.deepEqual(await page.$$eval('#media-panel .media-file span', (s) => s.map((x) => x.textContent)), ['route-map.pdf (2 KB)']);
  assert.equal(await page.textContent('#media-panel .media-count'), '3 items');
  assert.equal(await page.isDisabled('#media-panel .media-download'), true);
  await page.click('#media-panel .media-all');
  assert.equal(await page.textContent('#media-panel .media-all'), 'Select none');
  assert.equal(await page.textContent('#media-panel .media-count'), '3 items · 3 selected');
  assert.equal(await page.textContent('#media-panel .media-download'), 'Download (3)');
  await page.click('#media-panel .media-download');
  await page.waitForFunction(() => /^Saved 3 files/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), 'Saved 3 files to Downloads/Photos');
  const saves = (await page.evaluate(() => window.__downloads)).filter((d) => d.save);
  assert.deepEqual(saves.map((d) => [d.fileId, d.name, d.folder, d.thumb, d.token]),
    [['f1', 'harbour.jpg', 'Photos', false, null], ['f2', 'diagram.png', 'Photos', false, null], ['f3', 'route-map.pdf', 'Photos', false, null]]);

  const sizes = await page.evaluate(async () => {
    const { sizeText, whereText } = await import('./media.js');
    return [sizeText(500), sizeText(1572864), sizeText(1048576), sizeText(0), whereText('/home/me/Documents/Quillhaven/a.pdf')];
  });
  assert.deepEqual(sizes, ['1 KB', '1.5 MB', '1024 KB', '1 KB', 'Files › Quillhaven › Quillhaven/a.pdf']);
  assert.equal(await page.evaluate(async () => {
    const { mediaButton } = await import('./media.js');
    mediaButton({ object_id: 'x', encrypt: true, attachment: { a: { name: 'a.jpg', type: 'image' } } });
    return document.getElementById('media').hidden;
  }), true);
});

test('deleting a photo placed in the text removes it from the text and the attachments in one save', async (t) => {
  const page = await openPhotos(t);
  await page.click('#media');
  await page.check('#media-panel input[aria-label="Select harbour.jpg"]');
  await page.click('#media-panel .media-delete');
  assert.equal(await page.textContent('#confirm-text'), 'Delete "harbour.jpg" from this note? This cannot be undone.');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Deleted 1 file');
  const [set] = await nsCalls(page, 'Note.set');
  assert.deepEqual(Object.keys(set.params), ['object_id', 'attachment', 'content', 'brief', 'commit_msg', 'ver', 'check_conflict']);
  assert.deepEqual(set.params.attachment, [{ action: 'delete', file_id: 'f1' }]);
  assert.doesNotMatch(set.params.content, /<img/);
  assert.equal(set.params.brief, 'Harbour and more');
  assert.equal(set.params.ver, 'v1');
  assert.equal(set.params.check_conflict, true);
  assert.equal(await page.evaluate(async () => (await import('./saving.js')).changed()), false);
  assert.equal(await page.textContent('#media'), 'Media (2)');
  assert.equal(await page.locator('#media-panel .media-cell').count(), 1);
});

test('an upload waits for the save in progress and carries the version it returned; the paperclip places no photo in the text', async (t) => {
  const page = await openPhotos(t);
  // A save on its way: the chain releases it later with a new version.
  await page.evaluate(async () => {
    const { state } = await import('./state.js');
    state.saveChain = state.saveChain.then(() => new Promise((go) => {
      window.__releaseSave = () => { window.__ns.note('photos').ver = 'v-saved'; state.current.ver = 'v-saved'; go(); };
    }));
  });
  await page.setInputFiles('#attach-input', [
    { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') },
    { name: 'pixel.png', mimeType: 'image/png', buffer: Buffer.from('89504e470d0a1a0a', 'hex') },
  ]);
  // Nothing is sent while the save is on its way (attaching saves first, on the same chain).
  await page.waitForTimeout(400);
  assert.equal(await page.evaluate(() => (window.__attaches ?? []).length), 0);
  await page.evaluate(() => window.__releaseSave());
  await page.waitForFunction(() => (window.__attaches ?? []).length === 1);
  const [up] = await page.evaluate(() => window.__attaches);
  assert.equal(up.ver, 'v-saved');
  assert.equal(up.token, null);
  assert.deepEqual(up.files.map((f) => [f.name, f.data, 'ref' in f]), [['notes.txt', 'aGVsbG8=', false], ['pixel.png', 'iVBORw0KGgo=', true]]);
  const ref = up.files[1].ref;
  assert.match(Buffer.from(ref, 'base64').toString('utf8'), /^\d+pixel\.png$/);

  // Attached, not placed: the text and its version stay as they were, and nothing saves again.
  await page.waitForFunction(() => document.getElementById('media').textContent === 'Media (5)');
  assert.equal(await statusText(page), 'Attached 2 files');
  assert.deepEqual(await nsCalls(page, 'Note.set'), []);
  assert.equal(await page.evaluate(() => document.getElementById('content').contentDocument.querySelectorAll('img[ref]:not([ref="r1"])').length), 0);
  assert.equal(await page.evaluate(async () => (await import('./saving.js')).changed()), false);
});

test('the paperclip: the desktop chooser\'s files go by their handles and stay out of the text; without a chooser the page\'s file input picks', async (t) => {
  // A window whose native side has a chooser: it answers handles, never paths or bytes.
  const chooser = {
    ...handlers,
    choose_files: () => (window.__choices ?? []).shift() ?? [],
    attach: (a) => {
      window.__attaches = [...(window.__attaches ?? []), a];
      const n = window.__ns.note(a.objectId);
      a.files.forEach((f, i) => { n.attachment[`up${i}`] = { name: f.name, type: /\.png$/.test(f.name) ? 'image' : 'binary', size: 8, ...(f.ref ? { ref: f.ref } : {}) }; });
      n.ver = `v-up-${window.__attaches.length}`;
      return { ver: n.ver, attachment: n.attachment };
    },
  };
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes: [PHOTOS] }, handlers: chooser });
  t.after(() => page.close());
  await page.click('#notes .list-row[data-id="photos"] .note-row, #notes .note-row[data-id="photos"]');
  await waitInPage(page, () => import('./state.js').then((m) => m.state.current?.shownHtml !== undefined));
  let pageChooser = 0;
  page.on('filechooser', () => { pageChooser++; });

  await page.evaluate(() => {
    window.__choices = [[], [
      { handle: 'a1b2', name: 'pixel.png', size: 8, type: 'image/png' },
      { handle: 'c3d4', name: 'notes.txt', size: 5, type: 'text/plain' },
    ]];
  });
  await page.click('#attach'); // cancelled: nothing happens
  await page.click('#attach');
  await page.waitForFunction(() => document.getElementById('media').textContent === 'Media (5)');
  const ups = await page.evaluate(() => window.__attaches);
  assert.equal(ups.length, 1);
  assert.deepEqual(ups[0].files.map((f) => [f.name, f.handle, 'data' in f, 'ref' in f]), [['pixel.png', 'a1b2', false, true], ['notes.txt', 'c3d4', false, false]]);
  assert.deepEqual(await nsCalls(page, 'Note.set'), [], 'the chosen photo is not placed in the text');
  assert.equal(pageChooser, 0, 'the page\'s own file input never opened');

  // The same interface where the native side has no chooser (Chromium with the bridge):
  // the paperclip opens the page's file input, and its files go as bytes.
  const plain = await openPhotos(t);
  for (const round of [1, 2]) {
    const [picker] = await Promise.all([plain.waitForEvent('filechooser'), plain.click('#attach')]);
    assert.equal(picker.isMultiple(), true);
    await picker.setFiles([{ name: `round${round}.txt`, mimeType: 'text/plain', buffer: Buffer.from('hello') }]);
    await plain.waitForFunction((n) => (window.__attaches ?? []).length === n, round);
  }
  assert.deepEqual((await plain.evaluate(() => window.__attaches)).map((a) => a.files.map((f) => [f.name, f.data])),
    [[['round1.txt', 'aGVsbG8=']], [['round2.txt', 'aGVsbG8=']]]);
});

test('a note whose elements are named after document properties still deletes photos and places one dropped onto its text', async (t) => {
  // Named images and forms shadow the frame document's own properties (document.body,
  // document.getSelection, ...); the panel must reach the document the standard way.
  const hostile = note('named', {
    title: 'Named',
    content: `<p>Top</p><img name="body"><form name="getSelection"></form><img name="createElement"><img name="createDocumentFragment">`
      + `<div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="r1"></div><p>end</p>`
      + '<form><input name="parentNode"><input name="nextSibling">in a form</form><p>last</p>',
    attachment: { f1: { name: 'harbour.jpg', type: 'image', size: 500, ref: 'r1' } },
  });
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes: [hostile] }, handlers });
  t.after(() => page.close());
  await page.click('#notes .list-row[data-id="named"] .note-row, #notes .note-row[data-id="named"]');
  await waitInPage(page, async () => (await import('./state.js')).state.current?.shownHtml !== undefined);

  await page.click('#media');
  await page.check('#media-panel input[aria-label="Select harbour.jpg"]');
  await page.click('#media-panel .media-delete');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => /^(Deleted|Not deleted)/.test(document.getElementById('status').textContent));
  assert.equal(await statusText(page), 'Deleted 1 file');
  const [set] = await nsCalls(page, 'Note.set');
  assert.doesNotMatch(set.params.content, /ref="r1"/, 'the photo left the text in the same save');
  assert.match(set.params.content, /<img name="body">/, 'the rest of the text is kept');

  // A photo dropped onto the text in a form whose controls shadow parentNode and
  // nextSibling is placed where it fell: after the form.
  const at = await page.evaluate(() => {
    const doc = document.getElementById('content').contentDocument;
    const text = [...doc.querySelector('form:not([name])').childNodes].find((n) => n.nodeType === 3);
    const r = doc.createRange();
    r.setStart(text, 2);
    r.setEnd(text, 3);
    const box = r.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  await page.evaluate(({ x, y }) => {
    const doc = document.getElementById('content').contentDocument;
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'pixel.png', { type: 'image/png' }));
    const target = Document.prototype.elementFromPoint.call(doc, x, y);
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true }));
  }, at);
  await page.waitForFunction(() => window.__ns.calls('Note.set').length === 2, null, { timeout: 5000 });
  const placed = (await nsCalls(page, 'Note.set'))[1].params.content;
  assert.match(placed, /in a form<\/form><div><img class="syno-notestation-image-object" src="[^"]+" ref="[^"]+"><\/div><p>last<\/p>/, 'the new photo is placed after the form');
  assert.match(placed, /^<p>Top<\/p>/, 'and nowhere else');
  assert.match(placed, new RegExp(`src="${PLACEHOLDER.replace(/[.?/]/g, '\\$&')}" ref="[^"]+"></div><p>last`), 'as its placeholder, never a preview');
  assert.doesNotMatch(placed, /data:image/);
  assert.match((await nsCalls(page, 'Note.set'))[1].params.ver, /^v-up-/, 'on the version the upload returned');
  assert.equal((placed.match(/syno-notestation-image-object/g) ?? []).length, 1);
  assert.deepEqual(page.errors ?? [], []);
});

test('narrow window: the photos in two columns, every target in the panel at least 44 px both ways', async (t) => {
  const page = await openSignedIn(browser, server.url, {
    seed: { notebooks: NOTEBOOKS, notes: [PHOTOS] }, handlers, viewport: { width: 600, height: 760 },
  });
  t.after(() => page.close());
  await page.click('#notes .list-row[data-id="photos"] .note-row, #notes .note-row[data-id="photos"]');
  await page.waitForFunction(() => !document.getElementById('media').hidden);
  await page.click('#media');
  const shape = await page.evaluate(() => {
    const panel = document.getElementById('media-panel');
    const columns = new Set([...panel.querySelectorAll('.media-cell')].map((c) => Math.round(c.getBoundingClientRect().left)));
    // A tick box is hit through the label around it, when it has one.
    const small = [...panel.querySelectorAll('button, input')]
      .filter((el) => el.getClientRects().length)
      .map((el) => [el, (el.closest('label') ?? el).getBoundingClientRect()])
      .filter(([, r]) => r.width < 44 || r.height < 44)
      .map(([el, r]) => `${el.className || el.getAttribute('aria-label')}: ${Math.round(r.width)}×${Math.round(r.height)}`);
    return { columns: columns.size, small };
  });
  assert.deepEqual(shape, { columns: 2, small: [] });
});
