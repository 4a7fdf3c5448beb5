// The note editor in the real window (WebKitGTK), signed in to the test NAS:
// typing, the toolbar and shortcuts inside the script-free note frame, links,
// rich-text paste, photos placed by `ref`, and hostile note content.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startProgram, startNas, throwawayHome, until, ROOT } from './webdriver.mjs';
import { makeNotes, signIn, WATCH, openById, keys, clickInFrame, xkeys, xclick, recordingOpener, CTRL, END } from './notes.mjs';
const VECTORS = JSON.parse(readFileSync(path.join(ROOT, 'tests/testdata/xss/vectors.json'), 'utf8'));

let nas;
before(async () => {
  nas = await startNas({ seed: 'demo', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});

const nasContent = (id) => nas.control.note({ object_id: id }).note.content;
const sets = (id) => nas.control.log().entries.filter((e) => e.apiMethod === 'set' && e.form.some(([k, v]) => k === 'object_id' && v === JSON.stringify(id)));
const formOf = (entry) => Object.fromEntries(entry.form);
const frameHtml = `return document.getElementById('content').contentDocument.body.innerHTML`;

test('editing in WebKit: typing is seen, toolbar and shortcuts work, links open only through open_url, rich text pastes', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Editor check', content: '<p>plain start</p><p><a href="https://example.org/x">web</a> and <a href="javascript:alert(1)">bad</a></p>' }]);
  const home = throwawayHome();
  const opened = recordingOpener(home);
  const program = await startProgram({ home });
  const s = program.session;
  try {
    await signIn(s, nas);
    await s.run(WATCH);
    await openById(s, id);
    assert.equal(await s.run(`return document.getElementById('content').contentDocument.designMode`), 'on');

    // Typing: a MutationObserver sees it; the save goes out 1.5 s after the last key.
    nas.control.clearLog();
    await clickInFrame(s, 'p');
    await keys(s, [[CTRL, END], ' ', 't', 'y', 'p', 'e', 'd']);
    assert.equal(await s.text('#status'), 'Editing…');
    await until(() => sets(id).length > 0, 8000);
    const first = formOf(sets(id)[0]);
    assert.match(JSON.parse(first.content), /typed/);
    assert.equal(first.check_conflict, 'true');
    assert.equal(first.commit_msg, '{"device":"desktop"}');
    assert.ok(first.ver, 'the version goes with the save');
    await s.waitFor(`return document.getElementById('status').textContent === 'Saved'`);

    // Ctrl+S inside the frame saves at once (the shell passes the key on). The
    // 1.5 s save timer is held back meanwhile, so only the key can send it.
    nas.control.clearLog();
    await s.run(`window.__setTimeout = window.setTimeout;
      window.setTimeout = (fn, ms, ...rest) => (ms === 1500 ? 0 : window.__setTimeout(fn, ms, ...rest)); return true;`);
    try {
      await keys(s, ['!']);
      xkeys('ctrl+s');
      await until(() => sets(id).length > 0, 10000, 'the save sent by Ctrl+S');
      assert.equal(sets(id).length, 1);
    } finally {
      await s.run(`window.setTimeout = window.__setTimeout; return true;`);
    }

    // Toolbar: bold, italic and a bulleted list on a selection, from the interface document.
    await s.run(`const d = document.getElementById('content').contentDocument; const p = d.querySelector('p');
      const r = d.createRange(); r.selectNodeContents(p.firstChild); r.setEnd(p.firstChild, 5);
      d.getSelection().removeAllRanges(); d.getSelection().addRange(r); return true;`);
    await s.click('#tools button[data-cmd="bold"]');
    await s.click('#tools button[data-cmd="italic"]');
    assert.match(await s.run(frameHtml), /<(b|strong)><i>plain<\/i><\/(b|strong)>|<i><(b|strong)>plain<\/(b|strong)><\/i>/);
    assert.equal(await s.run(`return document.querySelector('#tools button[data-cmd="bold"]').classList.contains('on')`), true);
    await s.click('#tools button[data-cmd="insertUnorderedList"]');
    assert.match(await s.run(frameHtml), /<ul><li>/);
    await s.click('#tools button[data-cmd="insertUnorderedList"]');

    // Shortcut keys WebKit's editor handles itself: Ctrl+B on a typed word.
    await clickInFrame(s, 'p:last-of-type');
    await keys(s, [[CTRL, END], ' ', [CTRL, 'b'], 'h', 'e', 'a', 'v', 'y', [CTRL, 'b']]);
    assert.match(await s.run(frameHtml), /<(b|strong)>heavy<\/(b|strong)>/);

    // A link from the toolbar, typed without a scheme.
    await s.run(`const d = document.getElementById('content').contentDocument; const t = [...d.querySelectorAll('b,strong')].pop();
      const r = d.createRange(); r.selectNodeContents(t); d.getSelection().removeAllRanges(); d.getSelection().addRange(r); return true;`);
    await s.click('#tools button[data-cmd="createLink"]');
    await s.type('#link-url', 'example.com/page');
    await s.click('#link-dialog button[value="add"]');
    // The dialog's close event, which makes the link, comes as a task of its own after the click.
    await s.waitFor(`return document.getElementById('content').contentDocument.body.innerHTML.includes('href="https://example.com/page"')`);

    // Links: a plain click in an editable note places the cursor; Ctrl+click opens it through open_url;
    // a refused address shows why in the status line. The frame and the page stay where they are.
    // The plain click goes first: had it opened the link, the Ctrl+click's
    // opening would find that one before it.
    await xclick(s, 'a[href="https://example.org/x"]');
    await xclick(s, 'a[href="https://example.org/x"]', { ctrl: true });
    assert.deepEqual(await until(() => opened().length && opened(), 10000), ['https://example.org/x']);
    await xclick(s, 'a[href^="javascript"]', { ctrl: true });
    await s.waitFor(`return document.getElementById('status').textContent === 'Only web and mail links can be opened'`);
    assert.equal(await s.run(`return document.getElementById('content').contentWindow.location.href`), 'about:srcdoc');
    assert.match(await s.url(), /^quillhaven:\/\/app\/index\.html$/);

    // Rich text through the clipboard: copy the bold word, paste it at the end.
    await s.run(`const d = document.getElementById('content').contentDocument; const t = d.querySelector('b,strong');
      const r = d.createRange(); r.selectNodeContents(t); d.getSelection().removeAllRanges(); d.getSelection().addRange(r); return true;`);
    await keys(s, [[CTRL, 'c'], [CTRL, END], [CTRL, 'v']]);
    await s.waitFor(`return document.getElementById('content').contentDocument.querySelectorAll('b,strong').length >= 3`);

    // Everything above reaches the NAS with the next save.
    nas.control.clearLog();
    xkeys('ctrl+s');
    await until(() => sets(id).length > 0, 5000);
    await s.waitFor(`return document.getElementById('status').textContent === 'Saved'`);
    const saved = nasContent(id);
    assert.match(saved, /href="https:\/\/example\.com\/page"/);
    assert.match(saved, /typed!/);
    assert.deepEqual(await s.run('return window.__hits'), []);
  } finally {
    await program.stop();
    home.remove();
  }
});

test('photos placed in the text show their previews and a save sends the placeholders unchanged', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    const before = nasContent('note-photos');
    const tags = (html) => html.match(/<img\b[^>]*>/g) ?? [];
    assert.ok(tags(before).length >= 2);
    await openById(s, 'note-photos');
    await s.waitFor(`return [...document.getElementById('content').contentDocument.querySelectorAll('img[ref]')].every((i) => i.hasAttribute('data-quill-src'))`, 20000);
    assert.equal(await s.run(`return (await import('./saving.js')).changed()`), false);
    nas.control.clearLog();
    await clickInFrame(s, 'p');
    await keys(s, [[CTRL, END], ' ', 'o', 'k', [CTRL, 's']]);
    await until(() => sets('note-photos').length > 0, 5000);
    await s.waitFor(`return document.getElementById('status').textContent === 'Saved'`);
    const after = nasContent('note-photos');
    assert.deepEqual(tags(after), tags(before), 'every placeholder byte for byte');
    assert.ok(!after.includes('data-quill-src'));
  } finally {
    await program.stop();
  }
});

test('undoing in the next note never brings back the last one: the editor\'s undo steps stay with their note', async () => {
  const [a, b] = await makeNotes(nas, [
    { title: 'Undo first', content: '<p>alpha start</p><p>alpha end</p>' },
    { title: 'Undo second', content: '<p>beta start</p>' },
  ]);
  const program = await startProgram();
  const s = program.session;
  try {
    await signIn(s, nas);
    await openById(s, a);
    // Steps to undo: typing, a new paragraph, the whole text selected and replaced.
    await clickInFrame(s, 'p');
    await keys(s, [[CTRL, END], ' ', 'x', '\uE007', 'y', [CTRL, 'a'], 'z']);
    xkeys('ctrl+s');
    await until(() => sets(a).length > 0, 8000, 'the first note saved');
    await s.waitFor(`return document.getElementById('status').textContent === 'Saved'`);
    const savedA = nasContent(a);
    await openById(s, b);
    const shownB = await s.run(frameHtml);
    nas.control.clearLog();
    await clickInFrame(s, 'p');
    for (let i = 0; i < 6; i++) xkeys('ctrl+z');
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal(await s.run(frameHtml), shownB, 'the second note is as it was');
    assert.equal(nasContent(b), '<p>beta start</p>');
    assert.equal(nasContent(a), savedA);
    assert.doesNotMatch(await s.run(`return document.getElementById('content').contentDocument.documentElement.outerHTML`), /alpha/);
  } finally {
    await program.stop();
  }
});

test('hostile note content: nothing runs, nothing reaches the bridge, nothing navigates, the page stays as it was', async () => {
  const ids = await makeNotes(nas, VECTORS.slice(0, Number(process.env.QH_VECTORS ?? VECTORS.length)).map((v) => ({ title: `xss ${v.id}`, content: v.html })));
  const home = throwawayHome();
  recordingOpener(home);
  const program = await startProgram({ home });
  const s = program.session;
  try {
    await signIn(s, nas);
    await s.run(WATCH);
    await s.run(`window.__problems = []; window.__refused = 0; return true`);
    // In batches: each run in the page has to finish within the driver's script time-out.
    const names = VECTORS.map((v) => v.id);
    for (let i = 0; i < ids.length; i += 25) {
      const done = await s.run(`
      const { state } = await import('./state.js');
      const { openNote } = await import('./editor.js');
      const { save } = await import('./saving.js');
      const frame = document.getElementById('content');
      const problems = window.__problems;
      const [ids, names] = JSON.parse(args[0]);
      let refused = 0;
      for (const [i, id] of ids.entries()) {
        const name = names[i];
        const entry = state.notes.find((n) => n.object_id === id);
        if (!entry) { problems.push(name + ': not listed'); continue; }
        await openNote(entry);
        if (state.current?.object_id !== id) { problems.push(name + ': did not open'); continue; }
        const doc = frame.contentDocument;
        // Edit through the editing engine, then save.
        doc.body.focus();
        const sel = doc.getSelection();
        const end = doc.createRange();
        end.selectNodeContents(doc.body);
        end.collapse(false);
        sel.removeAllRanges();
        sel.addRange(end);
        doc.execCommand('insertText', false, ' edited');
        // Where the body ends in something without a caret position (an SVG, a video), add the words directly.
        if (!doc.body.innerHTML.includes('edited')) doc.body.append(doc.createTextNode(' edited'));
        if (!(await save())) problems.push(name + ': save refused');
        if (state.current?.shownHtml === undefined || !state.current.shownHtml.includes('edited')) problems.push(name + ': not saved');
        // What a person might click: links and buttons, as the page would deliver a click.
        for (const el of [...doc.querySelectorAll('a, button, input, area, [onclick]')].slice(0, 4)) {
          try { el.click(); } catch {}
        }
        // A Ctrl+click on the first link, as the shell reports it.
        const link = doc.querySelector('a[href]');
        const r = link?.getClientRects()[0];
        // Only a link a person could actually click: not hidden, not covered by something else.
        if (link && r && r.width > 1 && link.contains(doc.elementFromPoint(r.left + 1, r.top + 1))) {
          const box = frame.getBoundingClientRect();
          document.getElementById('status').textContent = '';
          dispatchEvent(new CustomEvent('quill-click', { detail: { x: box.left + r.left + 1, y: box.top + r.top + 1, ctrl: true } }));
          const url = link.href || link.getAttribute('href');
          if (!/^(https?:\\/\\/|mailto:)/i.test(url)) {
            const said = () => document.getElementById('status').textContent === 'Only web and mail links can be opened';
            for (let t = 0; t < 40 && !said(); t++) await new Promise((ok) => setTimeout(ok, 25));
            if (!said()) problems.push(name + ': refused link not reported (' + url.slice(0, 40) + ') ' + document.getElementById('status').textContent);
            else refused++;
          }
        }
        await new Promise((ok) => setTimeout(ok, 20));
        if (frame.contentWindow.location.href !== 'about:srcdoc') problems.push(name + ': frame at ' + frame.contentWindow.location.href);
      }
      window.__refused += refused;
      return true;`, [JSON.stringify([ids.slice(i, i + 25), names.slice(i, i + 25)])]);
      assert.equal(done, true, JSON.stringify(done));
    }
    const result = await s.run(`
      const start = window.__start;
      const injected = [...document.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => /^on/i.test(a.name)));
      return {
        problems: window.__problems, refused: window.__refused, hits: window.__hits,
        bridge: window.__bridgeWatched ? [...new Set(window.__bridge)].sort() : null,
        same: location.href === start.url && document.title === start.title && document.scripts.length === start.scripts
          && document.querySelectorAll('iframe').length === start.frames && document.head.innerHTML.length === start.head,
        injected: injected.map((el) => el.outerHTML.slice(0, 80)),
      };`);
    assert.equal(result.thrown, undefined);
    assert.deepEqual(result.problems, []);
    assert.deepEqual(result.hits, []);
    assert.deepEqual(result.injected, []);
    assert.equal(result.same, true, 'the interface document is as it was');
    // Only what the interface itself sends.
    assert.ok(result.bridge, 'bridge calls were watched');
    for (const cmd of result.bridge) assert.ok(['api', 'cache_get', 'cache_put', 'open_url', 'attachment'].includes(cmd), cmd);
    assert.ok(result.refused > 10, `refused links reported: ${result.refused}`);
    assert.match(await s.url(), /^quillhaven:\/\/app\/index\.html$/);
    // Each saved body is the vector plus the edit, and the list shows its preview as text.
    const sample = nas.control.note({ object_id: ids[0] }).note;
    assert.match(sample.content, /edited/);
    const rows = await s.run(`return [...document.querySelectorAll('#notes *')].filter((el) => !['BUTTON','DIV','SPAN','SVG','USE','svg','use','P','STRONG','SMALL','TIME'].includes(el.tagName)).map((el) => el.tagName)`);
    assert.deepEqual(rows, []);
  } finally {
    await program.stop();
    home.remove();
  }
});
