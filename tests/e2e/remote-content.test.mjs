// Images on other hosts in a note, in the real window: the note frame fetches
// nothing from another loopback port until the person presses "Load remote
// images", and then only the images, never the style sheets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { IMAGES, SHEETS, startRemoteHost, trackedContent } from '../ui/remote-host.mjs';
import { makeNotes, openById, signIn } from './notes.mjs';
import { startNas, startProgram, until } from './webdriver.mjs';

let nas, other;
before(async () => {
  nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
  other = await startRemoteHost();
});
after(async () => {
  await nas?.close();
  await other?.close();
});

// The frame's document has loaded, with every resource it was going to fetch:
// the load event waits for each request the document started.
const frameLoaded = `const d = document.getElementById('content').contentDocument;
  return d?.readyState === 'complete' && d.body.textContent.includes('Hello');`;

test('a note with images and style sheets on another host fetches nothing until "Load remote images"', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Tracked', content: trackedContent(other.url) }]);
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    other.hits.length = 0;
    await openById(s, id);
    await s.waitFor(frameLoaded);
    await s.waitFor(`return !document.getElementById('remote-bar').hidden`);
    assert.equal(await s.text('#remote-load'), 'Load remote images');
    assert.deepEqual(other.hits, [], 'fetched from the other host before the person asked');

    await s.click('#remote-load');
    await s.waitFor(`return document.getElementById('remote-bar').hidden`);
    await until(() => IMAGES.every((p) => other.hits.includes(p)), 20000, "every image fetched from the other host");
    await s.waitFor(frameLoaded);
    assert.deepEqual(SHEETS.filter((p) => other.hits.includes(p)), [], 'a style sheet was fetched');
    assert.equal(await s.run(`return (await import('./saving.js')).changed()`), false, 'loading images is not an edit');
  } finally {
    await program.stop();
    program.home.remove();
  }
});

test('printing a note, also to a PDF, fetches nothing from another host but the images loaded for it', async () => {
  const fonts = `<style>@font-face{font-family:Tracked;src:url(${other.url}/font.woff)} p{font-family:Tracked}</style>`;
  const [id] = await makeNotes(nas, [{ title: 'Printed', content: trackedContent(other.url, fonts) }]);
  const program = await startProgram();
  const s = program.session;
  const dir = mkdtempSync(path.join(tmpdir(), 'qh-print-'));
  try {
    await signIn(s, nas);
    await openById(s, id);
    await s.waitFor(frameLoaded);
    other.hits.length = 0;
    other.connections.count = 0;
    const print = (file) => s.run(`return (await import('./print.js')).printNote(args[0]);`, [path.join(dir, file)]);
    assert.equal(await print('first.pdf'), 'printed');
    assert.ok(existsSync(path.join(dir, 'first.pdf')));
    assert.deepEqual(other.hits, [], 'the print page fetched from the other host');
    assert.equal(other.connections.count, 0, 'the print page connected to the other host');

    // Images loaded for this note print too; style sheets and fonts still stay away.
    await s.click('#remote-load');
    await until(() => IMAGES.every((p) => other.hits.includes(p)), 20000, 'every image fetched for the view');
    other.hits.length = 0;
    assert.equal(await print('second.pdf'), 'printed');
    assert.deepEqual([...SHEETS, '/font.woff'].filter((p) => other.hits.includes(p)), []);
  } finally {
    await program.stop();
    program.home.remove();
    rmSync(dir, { recursive: true, force: true });
  }
});

// Resource hints in a note: each is counted by the connections it opens to
// another loopback port, not only by the requests it makes there.
test('resource hints and meta refreshes in a note or an old version reach no other host', async () => {
  const hints = ['preconnect', 'dns-prefetch', 'prefetch', 'preload', 'modulepreload', 'prerender', 'next']
    .map((rel) => `<link rel="${rel}" href="${other.url}/${rel}" as="image">`).join('')
    + `<meta http-equiv="refresh" content="1;url=${other.url}/refresh"><meta http-equiv="Link" content="<${other.url}/header>; rel=preconnect">`;
  const [id] = await makeNotes(nas, [{ title: 'Hinted', content: `<p>Hello</p>${hints}` }]);
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    other.hits.length = 0;
    other.connections.count = 0;
    await openById(s, id);
    await s.waitFor(frameLoaded);
    await new Promise((r) => setTimeout(r, 2500));
    const view = { hits: [...other.hits], connections: other.connections.count };
    // The same text as an old version, in the history's preview frame.
    await s.click('#history');
    await s.waitFor(`return document.querySelectorAll('#history-list button').length > 0`);
    await s.click('#history-list button');
    await s.waitFor(`return (document.getElementById('history-frame')?.srcdoc ?? '').includes('Hello')`);
    await new Promise((r) => setTimeout(r, 2500));
    assert.deepEqual({ view, history: { hits: [...other.hits], connections: other.connections.count } },
      { view: { hits: [], connections: 0 }, history: { hits: [], connections: 0 } });
  } finally {
    await program.stop();
    program.home.remove();
  }
});
