// Shortcuts are named as GNOME applications write them (Ctrl+R, Shift+Ctrl+F),
// never with the Mac's key signs, in every tooltip, label and text on screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveUi, launchBrowser } from './harness.mjs';
import { openSignedIn, note, NOTEBOOKS } from './signed-in.mjs';

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const MAC_SIGNS = /[⌘⇧⌥⌃]/u;

let server, browser;
before(async () => {
  server = await serveUi();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

test('no interface file carries a Mac key sign, the demo notes included', () => {
  const files = fs.readdirSync(ui).filter((f) => /\.(js|html|css)$/.test(f));
  assert.ok(files.includes('index.html') && files.includes('demo.js'));
  const found = [];
  for (const f of files) {
    fs.readFileSync(path.join(ui, f), 'utf8').split('\n').forEach((line, i) => {
      if (MAC_SIGNS.test(line)) found.push(`${f}:${i + 1}: ${line.trim()}`);
    });
  }
  assert.deepEqual(found, []);
});

/** Every text and every attribute a person can meet (tooltips, names, placeholders). */
function macSignsShown(page) {
  return page.evaluate((signs) => {
    const re = new RegExp(signs, 'u');
    const found = [];
    for (const el of document.querySelectorAll('*')) {
      for (const a of ['title', 'aria-label', 'aria-description', 'placeholder', 'alt']) {
        const v = el.getAttribute(a);
        if (v && re.test(v)) found.push(`${el.id || el.tagName} [${a}] ${v}`);
      }
      for (const n of el.childNodes) {
        if (n.nodeType === Node.TEXT_NODE && re.test(n.textContent)) found.push(`${el.id || el.tagName}: ${n.textContent.trim()}`);
      }
    }
    return found;
  }, MAC_SIGNS.source);
}

const TIPS = [
  ['#refresh', 'Refresh (Ctrl+R)'],
  ['#new', 'New note (Ctrl+N)'],
  ['#print', 'Print (Ctrl+P)'],
  ['#tools [data-cmd="bold"]', 'Bold (Ctrl+B)'],
  ['#tools [data-cmd="italic"]', 'Italic (Ctrl+I)'],
  ['#tools [data-cmd="underline"]', 'Underline (Ctrl+U)'],
  ['#tools [data-cmd="undo"]', 'Undo (Ctrl+Z)'],
  ['#tools [data-cmd="redo"]', 'Redo (Shift+Ctrl+Z)'],
  ['#focus', 'Focus: hide the lists (Shift+Ctrl+F, Esc to leave)'],
];

test('tooltips name the shortcuts as GNOME does, in focus mode too', async (t) => {
  const page = await openSignedIn(browser, server.url, { seed: { notebooks: NOTEBOOKS, notes: [note('n1', { title: 'Plan' })] } });
  t.after(() => page.close());
  await page.click('#notes [data-id="n1"], #notes button:has-text("Plan")');
  await page.waitForFunction(() => document.getElementById('title').value === 'Plan');
  for (const [sel, tip] of TIPS) assert.equal(await page.getAttribute(sel, 'title'), tip, sel);
  assert.deepEqual(await macSignsShown(page), []);

  await page.click('#focus');
  await page.waitForFunction(() => document.getElementById('focus').getAttribute('aria-pressed') === 'true');
  assert.equal(await page.getAttribute('#focus', 'title'), 'Show the lists (Shift+Ctrl+F or Esc)');
  assert.deepEqual(await macSignsShown(page), []);
});
