// Helpers for the window tests of notes: notes made on the test NAS as another
// device would, the sign-in through the form, keys and clicks inside the note frame.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { ROOT, sleep, until } from './webdriver.mjs';

const require = createRequire(import.meta.url);
const nasClient = require('../nas/checks/helpers.js');
const SELF_SIGNED = readFileSync(path.join(ROOT, 'tests/nas/certs/selfsigned.pem'));

/** The test NAS as the test's own client reaches it (it serves its own certificate to the program). */
export function direct(server) {
  return { url: server.url, host: '127.0.0.1', port: server.port, ca: SELF_SIGNED };
}

/** Makes notes on the test NAS as another device would: [{title, content}] → ids. */
export async function makeNotes(nas, notes) {
  const server = direct(nas);
  const session = await nasClient.login(server);
  const ids = [];
  for (const n of notes) {
    const made = await nasClient.ns(server, session, 'Note', 3, 'create',
      { title: n.title, parent_id: n.parent_id ?? 'nb-default', encrypt: false, commit_msg: { device: 'desktop', listable: false } }, { post: true });
    await nasClient.ns(server, session, 'Note', 3, 'set',
      { object_id: made.object_id, content: n.content, commit_msg: { device: 'desktop' } }, { post: true });
    ids.push(made.object_id);
  }
  return ids;
}

/** Writes a note over again on the test NAS, once per entry ({title, content}), as another device would: each write a version. */
export async function writeVersions(nas, id, entries) {
  const server = direct(nas);
  const session = await nasClient.login(server);
  for (const e of entries) {
    await nasClient.ns(server, session, 'Note', 3, 'set',
      { object_id: id, title: e.title, content: e.content, commit_msg: { device: 'desktop' } }, { post: true });
  }
}

/** Signs in to the test NAS through the form and waits for the live list. */
export async function signIn(s, server) {
  await s.waitFor(`const el = document.getElementById('login'); return !!el && !el.hidden`, 30000);
  await s.click('#add-head');
  await s.type('#login-url', server.url);
  await s.type('#login-user', 'alice');
  await s.type('#login-pass', 'Harbour-7');
  await s.click('#login-insecure');
  await s.click('#login-go');
  await s.waitFor(`const { state } = await import('./state.js'); return state.online && state.notes.length > 0`, 60000);
}

// Watches the interface page: anything a note could make it do is recorded in
// window.__hits, and every command sent over the bridge in window.__bridge.
export const WATCH = `
  window.__hits = [];
  window.__bridge = [];
  for (const name of ['alert', 'confirm', 'prompt', 'print', 'open', 'postMessage']) {
    window[name] = (...a) => { window.__hits.push(name + ' ' + a.map(String).join(' ')); };
  }
  // Calls leave the interface on the bridge's message port.
  const post = MessagePort.prototype.postMessage;
  const watched = function (message, ...rest) {
    if (typeof message?.text === 'string') {
      try { window.__bridge.push(JSON.parse(message.text).cmd ?? 'version'); } catch { window.__bridge.push('?'); }
    }
    return post.call(this, message, ...rest);
  };
  MessagePort.prototype.postMessage = watched;
  window.__bridgeWatched = MessagePort.prototype.postMessage === watched;
  window.__start = { url: location.href, title: document.title, scripts: document.scripts.length,
    frames: document.querySelectorAll('iframe').length, head: document.head.innerHTML.length };
  return true;`;

/**
 * Makes the desktop's default handler for web and mail addresses, in a throwaway
 * home, a script that writes each address it gets to a file: links opened by the
 * program end up there instead of in a browser. Returns a reader of that file.
 */
export function recordingOpener(home) {
  const log = path.join(home.dir, 'opened.txt');
  const apps = path.join(home.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(path.join(apps, 'qh-test-opener.desktop'), `[Desktop Entry]
Type=Application
Name=Test opener
Exec=/bin/sh -c 'printf "%%s\\n" "$1" >> ${log}' sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
NoDisplay=true
`);
  writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), `[Default Applications]
x-scheme-handler/http=qh-test-opener.desktop
x-scheme-handler/https=qh-test-opener.desktop
x-scheme-handler/mailto=qh-test-opener.desktop
`);
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

/** Opens a note by id in the window and waits until it is on screen. */
export async function openById(s, id) {
  await s.run(`const { state } = await import('./state.js'); const { openNote } = await import('./editor.js');
    await openNote(state.notes.find((n) => n.object_id === args[0])); return true;`, [id]);
  // A note in the bin is shown read-only: it has no editing state to wait for.
  await s.waitFor(`const { state } = await import('./state.js'); return state.current?.object_id === args0
    && (state.current.shownHtml !== undefined || state.current.recycle === true)`.replace('args0', JSON.stringify(id)));
}

/** Key presses through WebDriver: each entry is a key or [modifier, key]. */
export async function keys(s, list) {
  const actions = [];
  for (const k of list) {
    const [mod, key] = Array.isArray(k) ? k : [null, k];
    if (mod) actions.push({ type: 'keyDown', value: mod });
    actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    if (mod) actions.push({ type: 'keyUp', value: mod });
  }
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keys', actions }] });
}
export const CTRL = '\uE009';
export const END = '\uE010';

/** A pointer click on an element of the note frame (the driver switched into it), with keys held. */
export async function clickInFrame(s, css, mods = []) {
  const frameEl = await s.cmd('POST', '/element', { using: 'css selector', value: '#content' });
  await s.cmd('POST', '/frame', { id: frameEl });
  try {
    const el = await s.cmd('POST', '/element', { using: 'css selector', value: css });
    const down = mods.map((m) => ({ type: 'keyDown', value: m }));
    const up = mods.map((m) => ({ type: 'keyUp', value: m }));
    const pause = () => ({ type: 'pause', duration: 0 });
    await s.cmd('POST', '/actions', { actions: [
      { type: 'key', id: 'k', actions: [...down, pause(), pause(), pause(), ...up] },
      { type: 'pointer', id: 'p', parameters: { pointerType: 'mouse' }, actions: [
        ...down.map(pause), { type: 'pointerMove', origin: el, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 }, ...up.map(pause)] },
    ] });
  } finally {
    await s.cmd('POST', '/frame', { id: null });
  }
}


// Real key presses and clicks through the X server. WebDriver's own input goes
// straight into WebKit; these go through the window as a person's would, which is
// the path the shell uses to tell the interface about input inside the note frame.
import { execFileSync, spawn } from 'node:child_process';

function windowOf() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Quillhaven']).toString().trim().split('\n');
  const win = ids[ids.length - 1];
  try {
    execFileSync('xdotool', ['windowfocus', '--sync', win], { stdio: 'ignore' });
  } catch {
    // Without a window manager the focus may already be there.
  }
  return win;
}

/** Presses key combinations such as "ctrl+s" in the program's window. */
export function xkeys(...combos) {
  windowOf();
  execFileSync('xdotool', ['key', '--clearmodifiers', ...combos]);
}

/** Clicks the middle of the first element matching `css` in the note frame, optionally with Ctrl held. */
export async function xclick(s, css, { ctrl = false } = {}) {
  const at = await s.run(`const f = document.getElementById('content');
    const el = f.contentDocument.querySelector(args[0]); const r = el.getBoundingClientRect(); const b = f.getBoundingClientRect();
    return [Math.round(b.left + f.clientLeft + r.left + r.width / 2), Math.round(b.top + f.clientTop + r.top + r.height / 2)]`, [css]);
  const win = windowOf();
  const click = ['mousemove', '--window', win, String(at[0]), String(at[1])];
  if (ctrl) click.push('keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl');
  else click.push('click', '1');
  execFileSync('xdotool', click);
}

/** The X window ids of visible windows titled exactly `title`. */
function windowsTitled(title) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).toString().trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when none matches
  }
}

/**
 * Picks `file` in the desktop's file chooser titled `title`, as a person at the
 * keyboard does: the location field (Ctrl+L), the full path, Enter. A chooser
 * still filling its list may miss the first keys: then the same is typed again.
 */
export async function chooseInDialog(title, file) {
  await until(() => windowsTitled(title).length > 0, 30000, `the chooser "${title}" on screen`);
  for (let attempt = 1; ; attempt++) {
    const [win] = windowsTitled(title);
    if (!win) return;
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', win], { stdio: 'ignore' });
    } catch {
      // Without a window manager the focus may already be there.
    }
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '10', file]);
    execFileSync('xdotool', ['key', 'Return']);
    try {
      await until(() => windowsTitled(title).length === 0, 5000, `the chooser "${title}" closed`);
      return;
    } catch (e) {
      if (attempt === 5) throw e;
    }
  }
}

/** The window's top-left corner on the screen (the page starts there: no decorations without a window manager). */
function windowOrigin() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Quillhaven']).toString().trim().split('\n');
  const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', ids[ids.length - 1]]).toString();
  const value = (k) => Number(new RegExp(`^${k}=(\\d+)`, 'm').exec(geometry)[1]);
  return { x: value('X'), y: value('Y') };
}

/**
 * Drags `file` from a file manager's window (beside the program's) onto the
 * middle of the note's first paragraph, as a person would. Resolves to the
 * drag source's process, to be killed afterwards.
 */
export async function dragOntoNote(s, file) {
  const source = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/e2e/drag-source.py'), '1150', '700', '120', '80', file], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    source.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve(); });
    source.once('exit', () => reject(new Error('the drag source ended before it showed')));
  });
  const origin = windowOrigin();
  const at = await s.run(`const f = document.getElementById('content'); const b = f.getBoundingClientRect();
    const r = f.contentDocument.querySelector('p').getBoundingClientRect();
    return [Math.round(b.left + r.left + r.width / 2), Math.round(b.top + r.top + r.height / 2)]`);
  const [tx, ty] = [origin.x + at[0], origin.y + at[1]];
  execFileSync('xdotool', ['mousemove', '1210', '740', 'mousedown', '1']);
  // A person's drag: several small moves, each one given time to reach both programs.
  for (let i = 1; i <= 12; i++) {
    execFileSync('xdotool', ['mousemove', String(Math.round(1210 + ((tx - 1210) * i) / 12)), String(Math.round(740 + ((ty - 740) * i) / 12))]);
    await sleep(80);
  }
  await sleep(300);
  execFileSync('xdotool', ['mouseup', '1']);
  return source;
}

