// Earlier versions in the real window (WebKitGTK): each hostile vector of
// tests/testdata/xss, written as a version of a note on the test NAS, shown in
// the history preview. Nothing in them runs, reaches the bridge, opens a window
// or moves the interface page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { makeNotes, openById, signIn, WATCH, writeVersions } from './notes.mjs';
import { ROOT, startNas, startProgram } from './webdriver.mjs';

const VECTORS = JSON.parse(readFileSync(path.join(ROOT, 'tests/testdata/xss/vectors.json'), 'utf8'))
  .slice(0, Number(process.env.QH_VECTORS ?? Infinity));

// Appended to every vector: were any script of the version to run, the
// interface page would get its message.
const beacon = (i) => `<img src="data:," onerror="parent.postMessage('ran ${i}', '*')">`
  + `<script>parent.postMessage('ran ${i}', '*')</script>`;

let nas;
before(async () => {
  nas = await startNas({ seed: 'minimal', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});

test('hostile versions in the history preview run nothing and never reach the interface', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Hostile history', content: '<p>now</p>' }]);
  await writeVersions(nas, id, VECTORS.map((v, i) => ({
    title: `<img src=x onerror="parent.postMessage('title ${i}', '*')"> ${v.id}`,
    content: v.html + beacon(i),
  })));
  await writeVersions(nas, id, [{ title: 'Hostile history', content: '<p>now</p>' }]);
  // Newest first: the current text, then the vectors from the last to the first.
  const versions = nas.control.note({ object_id: id }).note.versions.map((v) => v.version).slice(1, VECTORS.length + 1).reverse();
  assert.equal(versions.length, VECTORS.length);

  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    await openById(s, id);
    await s.run(WATCH);
    await s.run(`window.__messages = [];
      addEventListener('message', (e) => window.__messages.push(String(e.data)));
      document.body.dataset.marker = 'intact';
      return true;`);
    await s.click('#history');
    // The first page: the made note's two versions, the vectors and the current text, 50 at most.
    await s.waitFor(`return document.querySelectorAll('#history-list .history-item').length === ${Math.min(50, VECTORS.length + 3)}`, 30000);
    assert.equal(await s.run(`return document.getElementById('history-frame').getAttribute('sandbox')`), '');

    // In batches: each run in the page has to end within the driver's script time-out.
    for (let from = 0; from < versions.length; from += 20) {
      const shown = await s.run(`
        const { showVersion } = await import('./history.js');
        const frame = document.getElementById('history-frame');
        const [versions, from, ids] = args;
        const missing = [];
        for (const [k, version] of versions.entries()) {
          await showVersion({ version }, 'v' + (from + k));
          // The version's page is set now; wait for it to load (a vector may keep it from ever loading).
          await Promise.race([
            new Promise((r) => frame.addEventListener('load', r, { once: true })),
            new Promise((r) => setTimeout(r, 2000)),
          ]);
          if (!frame.srcdoc.includes(ids[k])) missing.push(ids[k]);
        }
        return missing;`, [versions.slice(from, from + 20), from, VECTORS.slice(from, from + 20).map((v) => v.id)]);
      assert.deepEqual(shown, [], 'versions that never showed in the preview');
    }

    const result = await s.run(`return {
      messages: window.__messages, hits: window.__hits, marker: document.body.dataset.marker,
      bridge: window.__bridgeWatched ? [...new Set(window.__bridge)].sort() : null,
      same: location.href === window.__start.url && document.title === window.__start.title
        && document.scripts.length === window.__start.scripts && document.head.innerHTML.length === window.__start.head,
      frames: document.querySelectorAll('iframe').length === window.__start.frames,
    };`);
    assert.deepEqual(result.messages, [], 'a script of a version ran');
    assert.deepEqual(result.hits, []);
    assert.equal(result.marker, 'intact');
    assert.equal(result.same, true, 'the interface document is as it was');
    assert.equal(result.frames, true);
    assert.ok(result.bridge, 'bridge calls were watched');
    for (const cmd of result.bridge) assert.ok(['api', 'cache_get', 'cache_put'].includes(cmd), cmd);
    assert.match(await s.url(), /^quillhaven:\/\/app\/index\.html$/);
    assert.equal((await s.cmd('GET', '/window/handles')).length, 1, 'a window was opened');
  } finally {
    await program.stop();
    program.home.remove();
  }
});
