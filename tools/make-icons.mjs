#!/usr/bin/env node
// Writes the interface's icon sprite into ui/index.html (between the
// "icons:start" and "icons:end" markers) from Font Awesome Free's SVGs, with
// only the icons the interface uses: every `icon('name')` in ui/*.js and every
// `#i-name` in ui/index.html. Copies Font Awesome's licence to ui/vendor/.
//   npm install && node tools/make-icons.mjs
import { copyFileSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');
const fa = path.join(root, 'node_modules/@fortawesome/fontawesome-free');

// Our icon names → Font Awesome files (style/name).
const ICONS = {
  archive: 'solid/box-archive',
  bold: 'solid/bold',
  book: 'solid/book',
  'caret-down': 'solid/caret-down',
  check: 'solid/check',
  'chevron-down': 'solid/chevron-down',
  'chevron-left': 'solid/chevron-left',
  code: 'solid/code',
  compress: 'solid/compress',
  download: 'solid/download',
  eraser: 'solid/eraser',
  expand: 'solid/expand',
  feather: 'solid/feather-pointed',
  file: 'regular/file',
  flask: 'solid/flask',
  'folder-plus': 'solid/folder-plus',
  gear: 'solid/gear',
  heart: 'solid/heart',
  history: 'solid/clock-rotate-left',
  images: 'regular/images',
  indent: 'solid/indent',
  italic: 'solid/italic',
  link: 'solid/link',
  'list-ol': 'solid/list-ol',
  'list-ul': 'solid/list-ul',
  lock: 'solid/lock',
  minus: 'solid/minus',
  notes: 'regular/note-sticky',
  outdent: 'solid/outdent',
  paperclip: 'solid/paperclip',
  pen: 'solid/pen',
  plus: 'solid/plus',
  quote: 'solid/quote-left',
  redo: 'solid/rotate-right',
  rotate: 'solid/rotate',
  search: 'solid/magnifying-glass',
  share: 'solid/share-nodes',
  'sign-out': 'solid/right-from-bracket',
  star: 'solid/star',
  'star-o': 'regular/star',
  strikethrough: 'solid/strikethrough',
  tag: 'solid/tag',
  todo: 'regular/square-check',
  trash: 'regular/trash-can',
  underline: 'solid/underline',
  undo: 'solid/rotate-left',
  'user-plus': 'solid/user-plus',
  xmark: 'solid/xmark',
};

const html = readFileSync(path.join(ui, 'index.html'), 'utf8');
const used = new Set();
for (const m of html.matchAll(/#i-([a-z0-9-]+)/g)) used.add(m[1]);
for (const file of readdirSync(ui).filter((f) => f.endsWith('.js'))) {
  const text = readFileSync(path.join(ui, file), 'utf8');
  for (const m of text.matchAll(/['"`]#i-([a-z0-9-]+)['"`]/g)) used.add(m[1]);
  for (const m of text.matchAll(/\bicon\(\s*['"]([a-z0-9-]+)['"]/g)) used.add(m[1]);
  // Names picked at run time: `icon: 'name'` in tables of entries, `icon(x ? 'a' : 'b')`,
  // or listed in a comment "icons: a b c".
  for (const m of text.matchAll(/\bicon:\s*['"]([a-z0-9-]+)['"]/g)) used.add(m[1]);
  for (const m of text.matchAll(/\bicon\([^()]*\?\s*['"]([a-z0-9-]+)['"]\s*:\s*['"]([a-z0-9-]+)['"]/g)) used.add(m[1]).add(m[2]);
  for (const m of text.matchAll(/icons:((?:[ \t]+[a-z0-9-]+)+)/g)) for (const n of m[1].trim().split(/\s+/)) used.add(n);
}
const missing = [...used].filter((n) => !ICONS[n]);
if (missing.length) {
  console.error(`No Font Awesome icon chosen for: ${missing.join(', ')} (add them to ICONS in tools/make-icons.mjs)`);
  process.exit(1);
}

const symbols = [...used].sort().map((name) => {
  const svg = readFileSync(path.join(fa, 'svgs', `${ICONS[name]}.svg`), 'utf8');
  const viewBox = /viewBox="([^"]+)"/.exec(svg)?.[1];
  const paths = [...svg.matchAll(/<path[^>]*\sd="([^"]+)"/g)].map((m) => `<path d="${m[1]}"/>`).join('');
  if (!viewBox || !paths) throw new Error(`Unreadable icon ${ICONS[name]}`);
  return `<symbol id="i-${name}" viewBox="${viewBox}">${paths}</symbol>`;
});

const version = JSON.parse(readFileSync(path.join(fa, 'package.json'), 'utf8')).version;
const sprite = `<!-- icons:start -->\n<!-- Font Awesome Free ${version} icons (CC BY 4.0), see vendor/fontawesome-LICENSE.txt. Written by tools/make-icons.mjs. -->\n`
  + `<svg id="icon-sprite" xmlns="http://www.w3.org/2000/svg" hidden>\n${symbols.join('\n')}\n</svg>\n<!-- icons:end -->`;
const out = html.replace(/<!-- icons:start -->[\s\S]*?<!-- icons:end -->/, sprite);
if (out === html && !html.includes('icons:start')) throw new Error('No icons:start marker in ui/index.html');
writeFileSync(path.join(ui, 'index.html'), out);
copyFileSync(path.join(fa, 'LICENSE.txt'), path.join(ui, 'vendor', 'fontawesome-LICENSE.txt'));
console.log(`${symbols.length} icons written to ui/index.html`);
