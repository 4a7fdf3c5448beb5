// The program as a desktop application: one instance per session, the window's
// size and place kept, printing a note to PDF.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { BINARY, startProgram, throwawayHome, until } from './webdriver.mjs';
import { SHOTS, STATE, shown } from './journeys.mjs';

const APP_ID = 'net.corvale.quillhaven';

/** The visible top-level windows of a process, by X window id. */
function windowsOf(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { stdio: ['ignore', 'pipe', 'ignore'] })
      .toString().trim().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

const exited = (child) => new Promise((resolve) => {
  if (child.exitCode !== null) resolve(child.exitCode);
  else child.once('exit', (code) => resolve(code));
});

test('a second start raises the running window and ends; one process, one window', async () => {
  const home = throwawayHome();
  // Started as a person would, without a driver: on this test's own session bus.
  const env = { ...process.env, ...home.env };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const first = spawn(BINARY, [], { env, stdio: 'ignore' });
  try {
    const shownWindows = await until(() => windowsOf(first.pid).length > 0 && windowsOf(first.pid), 60000);
    assert.equal(shownWindows.length, 1, 'the first start shows one window');
    // Hidden (as a window on another workspace would be): the second start brings it back.
    execFileSync('xdotool', ['windowunmap', '--sync', shownWindows[0]]);
    assert.deepEqual(windowsOf(first.pid), []);

    const second = spawn(BINARY, [], { env, stdio: 'ignore' });
    const code = await Promise.race([exited(second), new Promise((r) => setTimeout(() => r('still running'), 60000))]);
    if (code === 'still running') second.kill('SIGKILL');
    assert.equal(code, 0, 'the second start ends by itself');
    assert.equal(first.exitCode, null, 'the first keeps running');
    const after = await until(() => windowsOf(first.pid).length > 0 && windowsOf(first.pid), 10000);
    assert.deepEqual(after, shownWindows, 'the same window is shown again');
  } finally {
    first.kill('SIGTERM');
    await exited(first);
    home.remove();
  }
});

test('the window opens again at the size and place it was left', async () => {
  const home = throwawayHome();
  try {
    const first = await startProgram({ home });
    try {
      await first.session.setWindowRect({ x: 40, y: 30, width: 900, height: 600 });
      const file = path.join(home.env.XDG_DATA_HOME, APP_ID, 'window.ini');
      await until(() => existsSync(file) && /width=900/.test(readFileSync(file, 'utf8')), 10000);
    } finally {
      await first.stop();
    }
    const ini = readFileSync(path.join(home.env.XDG_DATA_HOME, APP_ID, 'window.ini'), 'utf8');
    assert.match(ini, /width=900\nheight=600\n/);
    const second = await startProgram({ home });
    try {
      const rect = await until(async () => {
        const r = await second.session.cmd('GET', '/window/rect');
        return r.width === 900 && r.height === 600 && r;
      }, 10000);
      assert.deepEqual({ x: rect.x, y: rect.y, width: rect.width, height: rect.height }, { x: 40, y: 30, width: 900, height: 600 });
    } finally {
      await second.stop();
    }
  } finally {
    home.remove();
  }
});

/** Starts with "This device", a new note open, the driver inside the note frame's body. */
async function newLocalNote(s, title) {
  await s.waitFor(shown('login'), 30000);
  await s.click('#local-start');
  await s.waitFor(`return document.getElementById('notes').textContent.includes('Welcome to Quillhaven')`, 30000);
  await s.click('#new');
  await s.waitFor(shown('title'));
  await s.type('#title', title);
}

async function typeInNote(s, text) {
  await s.cmd('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': await s.find('#content') } });
  await s.cmd('POST', `/element/${await s.find('body')}/value`, { text });
  await s.cmd('POST', '/frame/parent', {});
}

test('a note prints to a PDF as it reads: its title and text, nothing of the window around it', async () => {
  const program = await startProgram();
  const s = program.session;
  const pdf = path.join(program.home.dir, 'note.pdf');
  try {
    await newLocalNote(s, 'Printed plans');
    await typeInNote(s, 'Ferry at nine, lunch by the river.');
    await s.waitFor(`${STATE} return state.unsent.size === 0 && state.notes.some((n) => n.title === 'Printed plans')`);
    const result = await s.run(`return (await import('./print.js')).printNote(args[0]);`, [pdf]);
    assert.equal(result, 'printed');
    const text = execFileSync('pdftotext', ['-layout', pdf, '-']).toString();
    assert.match(text, /Printed plans/);
    assert.match(text, /Ferry at nine, lunch by the river\./);
    for (const chrome of ['Notebooks', 'Settings', 'Welcome to Quillhaven', 'Sort']) assert.ok(!text.includes(chrome), `no "${chrome}" on paper`);
    mkdirSync(SHOTS, { recursive: true });
    execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', pdf, path.join(SHOTS, 'print-note')]);

    // Nothing open: nothing printed, and the reason in the status line.
    await s.run(`(await import('./editor.js')).hideNoteUi?.(); const { state } = await import('./state.js'); state.current = null; return true`);
    assert.equal(await s.run(`return (await import('./print.js')).printNote(args[0]);`, [pdf + '.second.pdf']), '');
    assert.equal(await s.text('#status'), 'Open a note to print it.');
  } finally {
    await program.stop();
    program.home.remove();
  }
});

test('the lock cancels a print dialog opened before it came down: nothing stays usable over it', async () => {
  const program = await startProgram();
  const s = program.session;
  try {
    await newLocalNote(s, 'Private plans');
    await typeInNote(s, 'Nothing to print behind the lock.');
    await s.run(`window.__printed = (await import('./print.js')).printNote().then((r) => { window.__printed = r; }); return true;`);
    const dialogs = () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Print$'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim() !== '';
      } catch {
        return false;
      }
    };
    await until(dialogs, 20000, 'the print dialog shown');
    await s.run(`(await import('./lock.js')).askUnlock(); return true;`);
    await until(() => !dialogs(), 10000, 'the print dialog closed by the lock');
    await until(() => s.run(`return window.__printed === 'cancelled'`), 10000, 'the print answered as cancelled');
  } finally {
    await program.stop();
    program.home.remove();
  }
});
