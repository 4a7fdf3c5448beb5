// The real window for people who do not use a mouse: a journey with the
// keyboard alone (keys through the X server, as a person presses them), and the
// accessibility tree that screen readers read (AT-SPI, on this test's own bus).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, startNas, until } from './webdriver.mjs';
import { SHOTS, STATE, shown } from './journeys.mjs';
import { makeNotes, xkeys } from './notes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

let nas;
before(async () => {
  nas = await startNas({ seed: 'demo', certificate: 'selfsigned' });
});
after(async () => {
  await nas?.close();
});

/** Types text with the keyboard, into whatever has the focus. */
function xtype(text) {
  execFileSync('xdotool', ['type', '--delay', '40', text]);
}

/** What has the focus, and whether a focus ring shows on it (the note's own text shows its caret instead). */
const FOCUS = `const el = document.activeElement; const cs = getComputedStyle(el);
  const ring = el.tagName === 'IFRAME' || (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== 'none';
  return { ring, what: el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + el.className + ' ' + (el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 20)),
    matches: args[0] ? el.matches(args[0]) : false };`;

/**
 * Presses Tab (Shift+Tab with `back`) until the focus is on `css`; every stop on
 * the way must show where the focus is. Fails when `css` is not reached.
 */
async function tabTo(s, css, { back = false, max = 90 } = {}, ringless = []) {
  for (let i = 0; i < max; i++) {
    xkeys(back ? 'shift+Tab' : 'Tab');
    const at = await s.run(FOCUS, [css]);
    if (!at.ring) ringless.push(at.what);
    if (at.matches) return;
  }
  throw new Error(`(focus on ${(await s.run(FOCUS, [css])).what}) ${css} was not reached with ${back ? 'Shift+Tab' : 'Tab'} in ${max} presses`);
}

test('a journey with the keyboard alone: sign in, open a note, type, tag it, search, Settings, the app lock', async () => {
  const [id] = await makeNotes(nas, [{ title: 'Keyboard walk', content: '<p>Start here.</p>' }]);
  const program = await startProgram();
  const s = program.session;
  const ringless = [];
  const lockOn = () => s.run(`return (await import('./bridge.js')).invoke('lock_enabled')`);
  try {
    await s.waitFor(shown('login'), 30000);
    // Sign in: the NAS form opens from its heading, each field in turn, the box with Space.
    await tabTo(s, '#add-head', {}, ringless);
    xkeys('Return');
    await s.waitFor(`return document.getElementById('add').open`);
    await tabTo(s, '#login-url', {}, ringless);
    xtype(nas.url);
    await tabTo(s, '#login-user', {}, ringless);
    xtype('alice');
    await tabTo(s, '#login-pass', {}, ringless);
    xtype('Harbour-7');
    await tabTo(s, '#login-insecure', {}, ringless);
    xkeys('space');
    await tabTo(s, '#login-go', {}, ringless);
    xkeys('Return');
    await s.waitFor(`${STATE} return state.online && state.notes.some((n) => n.object_id === args0)`.replace('args0', JSON.stringify(id)), 60000);
    assert.equal(await s.run(`return document.getElementById('login-pass').value`), '', 'the password is not kept in the form');

    // Open the newest note: Tab to the list, Enter on its first row.
    await tabTo(s, '#notes .note-row', {}, ringless);
    xkeys('Return');
    await s.waitFor(`${STATE} return state.current?.object_id === ${JSON.stringify(id)} && state.current.shownHtml !== undefined`);

    // Type: Tab to the title, Enter goes into the text.
    await tabTo(s, '#title', {}, ringless);
    xkeys('Return', 'ctrl+End');
    xtype(' Typed by keys.');
    await s.waitFor(`return document.getElementById('content').contentDocument.body.textContent.includes('Typed by keys.')`);

    // Tag it: Shift+Tab leaves the text (where Tab types a tab) for the tag field.
    await tabTo(s, '#tag-input', { back: true, max: 1 }, ringless);
    xtype('walk');
    xkeys('Return');
    await s.waitFor(`${STATE} return state.tags.some((t) => t.title === 'walk' && (t.items ?? []).includes(${JSON.stringify(id)}))`, 20000);
    assert.doesNotMatch(await s.run(`return document.getElementById('content').contentDocument.body.textContent`), /\t/, 'no tab typed into the note');

    // Search: Ctrl+F, the words, Down opens the first match.
    xkeys('ctrl+f');
    await s.waitFor(`return document.activeElement.id === 'search'`);
    xtype('keyboard');
    await s.waitFor(`return /^\\d+ results? for "keyboard"/.test(document.getElementById('status').textContent)`);
    xkeys('Down');
    await s.waitFor(`${STATE} return state.current?.object_id === ${JSON.stringify(id)}`);

    // Settings: back from the search box to the gear at the foot of the side column, Enter;
    // the app lock: its button, the PIN twice, Enter saves.
    await tabTo(s, '#settings', { back: true }, ringless);
    xkeys('Return');
    await s.waitFor(`return document.getElementById('settings-dialog').open`);
    await tabTo(s, '#lock-change', {}, ringless);
    mkdirSync(SHOTS, { recursive: true });
    await s.screenshotTo(path.join(SHOTS, 'keyboard-focus.png'));
    xkeys('Return');
    await s.waitFor(`return document.getElementById('pin-dialog').open && document.activeElement.id === 'pin-new'`);
    xtype('2468');
    await tabTo(s, '#pin-again', { max: 3 }, ringless);
    xtype('2468');
    xkeys('Return');
    await s.waitFor(`return !document.getElementById('pin-dialog').open`);
    assert.equal(await lockOn(), true);
    // Escape closes Settings.
    xkeys('Escape');
    await s.waitFor(`return !document.getElementById('settings-dialog').open`);

    assert.deepEqual(ringless, [], 'every stop of the Tab order shows where the focus is');
  } finally {
    // The keyring is shared with the other window tests: no PIN is left behind.
    await s.run(`return (await import('./bridge.js')).invoke('lock_reset')`).catch(() => {});
    await program.stop();
    program.home.remove();
  }
});

/** What AT-SPI shows of the program: its showing controls and live regions (once the tree has been built). */
function tree() {
  return until(() => {
    const out = JSON.parse(execFileSync('/usr/bin/python3', [path.join(here, 'atspi-tree.py'), 'net.corvale.quillhaven'], { timeout: 120000 }).toString());
    return out.controls.length > 1 && out;
  }, 60000, 'the accessibility tree');
}

test('the accessibility tree: every button and field shown has a role and a name; the status line is a polite live region', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await s.waitFor(shown('login'), 30000);
    await s.click('#add-head');
    const screens = {};
    screens.signIn = await tree();
    await s.click('#local-start');
    await s.waitFor(`return document.getElementById('notes').textContent.includes('Welcome to Quillhaven')`, 30000);
    await s.click('#notes .note-row');
    await s.waitFor(`${STATE} return state.current?.shownHtml !== undefined`);
    await s.run(`(await import('./sync.js')).status('Saved'); return true;`);
    screens.note = await tree();
    await s.click('#settings');
    await s.waitFor(`return document.getElementById('settings-dialog').open`);
    screens.settings = await tree();
    for (const [screen, found] of Object.entries(screens)) {
      assert.ok(found.apps.includes('net.corvale.quillhaven'), `${screen}: the program is on the accessibility bus`);
      const nameless = found.controls.filter((c) => !c.name.trim());
      assert.deepEqual(nameless, [], `${screen}: every control has a name`);
    }
    assert.ok(screens.signIn.controls.some((c) => c.name === 'Username'), JSON.stringify(screens.signIn.controls));
    assert.ok(screens.note.controls.some((c) => c.role === 'entry' && c.name === 'Search notes'));
    assert.ok(screens.note.controls.some((c) => c.role === 'push button' && c.name === 'Move to recycle bin'));
    assert.deepEqual(screens.note.live.filter((l) => l.id === 'status').map((l) => l.live), ['polite']);
  } finally {
    await program.stop();
    program.home.remove();
  }
});
