#!/usr/bin/env node
// Screenshots of the interface in the real window, light and dark, to look at:
// the sign-in screen with its error, the demo's main window, the to-dos, Settings,
// the Accounts window, the other dialogs, an open dropdown, and the narrow form.
//   node tests/e2e/screenshots.mjs OUTDIR     (needs a display and a build)
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startProgram, sleep } from './webdriver.mjs';

const out = path.resolve(process.argv[2] ?? 'screenshots');
mkdirSync(out, { recursive: true });
const program = await startProgram();
const s = program.session;
const theme = (t) => s.run(`localStorage.setItem('theme', '${t}'); (await import('./settings.js')).applyTheme(); return true;`);
const shot = async (name) => {
  await sleep(400);
  await s.screenshotTo(path.join(out, `${name}.png`));
  console.log(path.join(out, `${name}.png`));
};
try {
  await s.waitFor(`return !document.getElementById('login').hidden`);
  for (const t of ['light', 'dark']) {
    await theme(t);
    await shot(`signin-${t}`);
  }
  await theme('light');
  await s.click('#add-head');
  await shot('signin-form-light');
  // A refused sign-in: the error line under the form.
  await s.run(`const line = document.getElementById('login-error');
    line.textContent = 'Could not reach the NAS: connection refused'; line.hidden = false; line.scrollIntoView({ block: 'nearest' }); return true;`);
  for (const t of ['light', 'dark']) {
    await theme(t);
    await shot(`signin-error-${t}`);
  }
  await theme('light');
  await s.run(`document.getElementById('login-error').hidden = true; return true;`);
  await s.click('#add-head');

  await s.click('#demo-start');
  await s.waitFor(`return document.getElementById('status').textContent.startsWith('Demo')`, 30000);
  await s.run(`const row = document.querySelector('#notes button, #notes [role=listitem]'); row && row.click(); return true;`);
  await sleep(1000);
  for (const t of ['light', 'dark']) {
    await theme(t);
    await shot(`demo-${t}`);
    await s.run(`(await import('./settings.js')).openSettings(); return true;`);
    await shot(`settings-${t}`);
    await s.run(`document.getElementById('settings-dialog').close(); return true;`);
    await s.click('#account-btn');
    await shot(`accounts-${t}`);
    await s.run(`document.getElementById('account-dialog').close(); return true;`);
    for (const [name, open] of [
      ['link', `document.querySelector('#tools [data-cmd=createLink]').click()`],
      ['notebook', `document.getElementById('book-new').click()`],
      ['confirm', `(await import('./actions.js')).ask('Delete “Groceries”? It goes to the recycle bin.', 'Delete')`],
      ['pin', `(await import('./lock.js')).pinDialog(false)`],
    ]) {
      await s.run(`${open}; return true;`);
      await shot(`${name}-${t}`);
      await s.run(`document.querySelectorAll('dialog[open]').forEach((d) => d.close()); return true;`);
    }
    await s.click('#sort-row .select-btn');
    await shot(`dropdown-${t}`);
    await s.run(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); document.querySelector('.select-menu')?.remove(); return true;`);
    await s.run(`document.querySelector('#notebooks .nav-item[data-key="todo"]').click();
      const open = document.querySelector('#notes .todo .todo-expand');
      if (open && open.getAttribute('aria-expanded') !== 'true') open.click(); return true;`);
    await shot(`todos-${t}`);
    await s.run(`document.querySelector('#notebooks .nav-item[data-key="all"]').click(); return true;`);
  }
  await s.setWindowRect({ width: 420, height: 820 }).catch((e) => console.error(`resize: ${e.message}`));
  for (const t of ['light', 'dark']) {
    await theme(t);
    for (const p of ['books', 'notes', 'note']) {
      await s.run(`(await import('./layout.js')).pane('${p}'); return true;`);
      await shot(`narrow-${p}-${t}`);
    }
  }
} finally {
  await program.stop();
  program.home.remove();
}
