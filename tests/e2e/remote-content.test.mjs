// Images on other hosts in a note, in the real window: the note frame fetches
// nothing from another loopback port until the person presses "Load remote
// images", and then only the images, never the style sheets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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
