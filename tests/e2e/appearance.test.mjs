// How the real window looks with the desktop's settings: "Match system"
// follows a dark desktop (WebKitGTK takes the colour scheme from GTK's
// settings: the dark variant asked for in settings.ini or by GTK_THEME, or a
// dark theme set by the desktop's settings manager while the program runs),
// and a narrow window shows one pane at a time, switched by the person's clicks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startProgram, throwawayHome } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const shown = (id) => `const el = document.getElementById(${JSON.stringify(id)}); return !!el && el.getClientRects().length > 0;`;
const LIGHT = ['rgb(251, 250, 248)', 'rgb(31, 29, 26)'];
const DARK = ['rgb(29, 28, 26)', 'rgb(236, 232, 225)'];

const desktops = [
  { name: 'a light desktop', settings: null, env: {}, colours: LIGHT },
  { name: 'GTK settings asking for the dark variant', settings: '[Settings]\ngtk-application-prefer-dark-theme=1\n', env: {}, colours: DARK },
  { name: 'a dark GTK theme', settings: null, env: { GTK_THEME: 'Adwaita:dark' }, colours: DARK },
];

for (const desktop of desktops) {
  test(`"Match system" with ${desktop.name}`, async () => {
    const home = throwawayHome();
    if (desktop.settings) {
      const dir = path.join(home.env.XDG_CONFIG_HOME, 'gtk-3.0');
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, 'settings.ini'), desktop.settings);
    }
    const program = await startProgram({ home, env: desktop.env });
    try {
      const s = program.session;
      await s.waitFor(shown('login'), 30000);
      const look = await s.run(`return {
        theme: document.documentElement.dataset.theme,
        colours: [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color],
      };`);
      assert.deepEqual(look, { theme: 'system', colours: desktop.colours });
    } finally {
      await program.stop();
      home.remove();
    }
  });
}

test('"Match system" follows the desktop switching to a dark theme and back while the program runs', async () => {
  // The desktop's settings manager, there before the program starts.
  const manager = spawn('python3', [path.join(here, 'xsettings.py'), 'Adwaita'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = createInterface({ input: manager.stdout })[Symbol.asyncIterator]();
  const answer = async () => (await answers.next()).value;
  const setTheme = async (name) => {
    manager.stdin.write(`${name}\n`);
    assert.equal(await answer(), 'set');
  };
  let program;
  try {
    assert.equal(await answer(), 'ready');
    program = await startProgram();
    const s = program.session;
    const colours = () => s.run(`return [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]`);
    await s.waitFor(shown('login'), 30000);
    assert.deepEqual(await colours(), LIGHT);
    await setTheme('Adwaita-dark');
    await s.waitFor(`return getComputedStyle(document.body).backgroundColor === ${JSON.stringify(DARK[0])}`);
    assert.deepEqual(await colours(), DARK);
    assert.equal(await s.run(`return document.documentElement.dataset.theme`), 'system');
    await setTheme('Adwaita');
    await s.waitFor(`return getComputedStyle(document.body).backgroundColor === ${JSON.stringify(LIGHT[0])}`);
    assert.deepEqual(await colours(), LIGHT);
  } finally {
    await program?.stop();
    program?.home.remove();
    manager.kill();
  }
});

test('a narrow window shows one pane at a time: the views, the list or the note, as the person moves', async () => {
  const program = await startProgram();
  const s = program.session;
  // The columns on screen, by id.
  const panes = () => s.run(`return [...document.querySelectorAll('#app > .col')]
    .filter((c) => c.getClientRects().length > 0 && c.getBoundingClientRect().width > 0).map((c) => c.id);`);
  try {
    await s.waitFor(shown('login'), 30000);
    await s.click('#demo-start');
    await s.waitFor(`return (await import('./state.js')).state.notes.length > 0 && !!document.querySelector('#notes .note-row')`, 30000);
    assert.deepEqual(await panes(), ['side', 'list-col', 'note-col']);

    await s.setWindowRect({ width: 600, height: 760 });
    await s.waitFor('return innerWidth <= 700');
    assert.deepEqual(await panes(), ['list-col']);

    await s.click('#notes .note-row');
    await s.waitFor(`return (await import('./state.js')).state.current !== null`);
    assert.deepEqual(await panes(), ['note-col']);
    await s.click('#back-notes');
    await s.waitFor(`return document.getElementById('app').dataset.pane === 'notes'`);
    assert.deepEqual(await panes(), ['list-col']);
    await s.click('#back-books');
    assert.deepEqual(await panes(), ['side']);
    await s.click('#notebooks .nav-item[data-key="all"]');
    assert.deepEqual(await panes(), ['list-col']);

    // Wide again: the three columns side by side.
    await s.setWindowRect({ width: 1200, height: 760 });
    await s.waitFor('return innerWidth > 700');
    assert.deepEqual(await panes(), ['side', 'list-col', 'note-col']);
  } finally {
    await program.stop();
    program.home.remove();
  }
});
