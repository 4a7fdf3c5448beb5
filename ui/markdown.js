// Notes as Markdown files and back: a note's HTML as Markdown (turndown with
// its GitHub plug-in), YAML front matter written and read, and Markdown as
// note HTML (markdown-it without raw HTML, then cleaned as the Google Keep
// import cleans). Depends on nothing of the interface but the HTML cleaning.
//
// Kept both ways: headings, bold, italic, strikethrough, bulleted and numbered
// lists (nested too), checklists, links (http, https, mailto, tel), tables,
// code, quotes, dividers, line breaks and photos. Lost: underline, colours,
// fonts and sizes, alignment, and a table's first row becomes its heading row.
// README.md ("Markdown export and import") says it for the person.

import TurndownService from './vendor/turndown.js';
import { gfm } from './vendor/turndown-plugin-gfm.js';
import markdownit from './vendor/markdown-it.js';
import { cleanHtml } from './keep.js';

const SAFE_LINK = /^(https?|mailto|tel):/i;
const WEB_IMAGE = /^https?:/i;
// Dropped with everything inside them before converting.
const INERT = 'script,style,template,iframe,frame,frameset,object,embed,svg,math,noscript,noembed,noframes,head,title,meta,link,base,audio,video,canvas';
// Elements note HTML keeps after a Markdown import, besides those the Keep cleaning keeps.
const MARKDOWN_TAGS = ['H4', 'H5', 'H6', 'PRE', 'CODE', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD', 'HR'];
const KEPT_ATTRIBUTES = new Set(['href', 'src', 'alt', 'ref', 'type', 'checked', 'start']);
const UNCHECKED = '☐';
const CHECKED = '☑';
// A task item's box as written in the Markdown source (an escaped "\[ ]" is text).
const TASK = /^\[([ xX])\][ \t]/;
// Punctuation and symbols as CommonMark counts them next to emphasis marks.
const PUNCTUATION = /[\p{P}\p{S}]/u;
const SPACE_OR_PUNCTUATION = /[\s\p{P}\p{S}]/u;

/**
 * What a photo in the text becomes: the relative address of its file and its name.
 * @typedef {object} PhotoLink
 * @property {string} path relative to the Markdown file, its parts already percent-encoded
 * @property {string} name
 */

/** A document that runs nothing and loads nothing. */
function inertDocument() {
  return new DOMParser().parseFromString('<!doctype html><html><head></head><body></body></html>', 'text/html');
}

/** @param {Element} el */
const isList = (el) => el.localName === 'ul' || el.localName === 'ol';

/**
 * The note's HTML reshaped so that turndown sees what it converts well: lists
 * nested inside items, checklist boxes first in their items, photos as images
 * with their file's address, one heading row per table, code blocks as code.
 * @param {Element} body
 * @param {(ref: string) => PhotoLink | undefined} photo
 */
function prepare(body, photo) {
  const doc = /** @type {Document} */ (body.ownerDocument);
  for (const el of Array.from(body.querySelectorAll(INERT))) el.remove();
  // Only the attributes read below stay. Forms go too: a control named after a
  // property ("parentNode") takes that property's place on its form, and the
  // conversion, walking up, would never get out.
  for (const el of Array.from(body.querySelectorAll('*')).reverse()) {
    for (const name of el.getAttributeNames()) if (!KEPT_ATTRIBUTES.has(name)) el.removeAttribute(name);
    if (el.localName === 'form' || el.localName === 'fieldset') el.replaceWith(...Array.from(el.childNodes));
    else if (el.localName === 'input' && el.getAttribute('type') !== 'checkbox') el.remove();
  }

  // The editor's indent puts a list straight inside a list: it belongs to the item before it.
  for (const list of Array.from(body.querySelectorAll('ul > ul, ul > ol, ol > ul, ol > ol'))) {
    let item = list.previousElementSibling;
    if (!item || item.localName !== 'li') {
      item = doc.createElement('li');
      list.before(item);
    }
    item.append(list);
  }

  // Checklist items: a box anywhere at the start of an item, or the ☐ / ☑ the Keep import writes.
  for (const item of Array.from(body.querySelectorAll('li'))) {
    const box = item.querySelector('input[type=checkbox]');
    if (box && box.closest('li') === item) {
      const checked = box.hasAttribute('checked');
      box.remove();
      item.prepend(checkbox(doc, checked));
      continue;
    }
    const first = firstText(item);
    const mark = first?.data.trimStart()[0];
    if (!first || (mark !== UNCHECKED && mark !== CHECKED)) continue;
    first.data = first.data.trimStart().slice(1).replace(/^[ \u00a0]/, '');
    if (mark === CHECKED) {
      // The Keep import strikes ticked items through; the tick says it already.
      const struck = item.querySelector('s, strike, del');
      if (struck && struck.parentElement === item && !(item.textContent ?? '').replace(struck.textContent ?? '', '').trim()) {
        struck.replaceWith(...Array.from(struck.childNodes));
      }
    }
    item.prepend(checkbox(doc, mark === CHECKED));
  }

  for (const img of Array.from(body.querySelectorAll('img'))) {
    const ref = img.getAttribute('ref');
    const src = (img.getAttribute('src') ?? '').trim();
    const link = ref ? photo(ref) : undefined;
    const alt = img.getAttribute('alt') ?? '';
    for (const name of img.getAttributeNames()) img.removeAttribute(name);
    if (link) {
      img.setAttribute('src', link.path);
      img.setAttribute('alt', link.name);
    } else if (!ref && WEB_IMAGE.test(src)) {
      img.setAttribute('src', src);
      img.setAttribute('alt', alt);
    } else {
      img.remove();
    }
  }

  for (const pre of Array.from(body.querySelectorAll('pre'))) {
    for (const br of Array.from(pre.querySelectorAll('br'))) br.replaceWith('\n');
    const only = pre.children.length === 1 && pre.firstElementChild?.localName === 'code' ? pre.firstElementChild : null;
    const code = doc.createElement('code');
    code.textContent = (only ?? pre).textContent ?? '';
    pre.replaceChildren(code);
  }

  for (const table of Array.from(body.querySelectorAll('table'))) shapeTable(doc, table);
}

/** @param {Document} doc @param {boolean} checked */
function checkbox(doc, checked) {
  const box = doc.createElement('input');
  box.type = 'checkbox';
  if (checked) box.setAttribute('checked', '');
  return box;
}

/** The first text of an element that is not only white space. @param {Element} el */
function firstText(el) {
  const walker = /** @type {Document} */ (el.ownerDocument).createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((/** @type {Text} */ (node)).data.trim()) return /** @type {Text} */ (node);
  }
  return null;
}

/**
 * A table as a Markdown table needs it: rows of cells only, the same number of
 * cells in each, the first row a heading row. A table without rows goes.
 * @param {Document} doc @param {HTMLTableElement} table
 */
function shapeTable(doc, table) {
  const rows = Array.from(table.rows).filter((row) => row.closest('table') === table);
  if (!rows.length) {
    table.remove();
    return;
  }
  const width = Math.max(1, ...rows.map((row) => row.cells.length));
  const head = doc.createElement('thead');
  const bodyRows = doc.createElement('tbody');
  rows.forEach((row, i) => {
    const fresh = doc.createElement('tr');
    for (let c = 0; c < width; c++) {
      const old = row.cells[c];
      const cell = doc.createElement(i === 0 ? 'th' : 'td');
      if (old) cell.append(...Array.from(old.childNodes));
      // A table inside a cell cannot be written in a Markdown cell: its text stays.
      for (const inner of Array.from(cell.querySelectorAll('table'))) inner.replaceWith(inner.textContent ?? '');
      fresh.append(cell);
    }
    (i === 0 ? head : bodyRows).append(fresh);
  });
  table.replaceChildren(head, bodyRows);
}

/** @type {any} */
let service = null;

function turndown() {
  if (service) return service;
  const td = /** @type {any} */ (new /** @type {any} */ (TurndownService)({
    headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-', emDelimiter: '*',
    strongDelimiter: '**', hr: '---', fence: '```',
  }));
  td.use(gfm);
  const escape = td.escape.bind(td);
  // Text that looks like markup stays text in any Markdown reader, even one that allows HTML.
  // "1)" starts a list as "1." does; "~" strikes through in GitHub's Markdown.
  td.escape = (/** @type {string} */ text) => escape(text)
    .replace(/</g, '\\<')
    .replace(/&(?=#?[A-Za-z0-9]+;)/g, '\\&')
    .replace(/~/g, '\\~')
    .replace(/^(\s*\d+)\)(?=\s|$)/gm, '$1\\)');
  // Lists: the marker's own width as the indent of what the item holds, and
  // another marker for a list right after a list, which would otherwise join it.
  td.addRule('listItem', {
    filter: 'li',
    replacement: (/** @type {string} */ content, /** @type {Element} */ node) => {
      const list = /** @type {Element} */ (node.parentNode);
      const follows = list.previousElementSibling?.localName === list.localName;
      let marker = follows ? '*' : '-';
      if (list.localName === 'ol') {
        const start = Number(list.getAttribute('start') ?? 1);
        marker = `${(Number.isInteger(start) ? start : 1) + Array.prototype.indexOf.call(list.children, node)}${follows ? ')' : '.'}`;
      }
      const indent = ' '.repeat(marker.length + 1);
      const text = content.replace(/^\n+/, '').replace(/\n+$/, '\n').replace(/\n(?!$)/g, `\n${indent}`);
      return `${marker} ${text}${node.nextSibling && !/\n$/.test(text) ? '\n' : ''}`;
    },
  });
  td.addRule('strong', {
    filter: ['strong', 'b'],
    replacement: (/** @type {string} */ content, /** @type {Element} */ node) => delimited(td, content, node, '**'),
  });
  td.addRule('emphasis', {
    filter: ['em', 'i'],
    replacement: (/** @type {string} */ content, /** @type {Element} */ node) => delimited(td, content, node, '*'),
  });
  td.addRule('strikethrough', {
    filter: ['del', 's', 'strike'],
    replacement: (/** @type {string} */ content, /** @type {Element} */ node) => delimited(td, content, node, '~~'),
  });
  td.addRule('tableCell', {
    filter: ['th', 'td'],
    replacement: (/** @type {string} */ content, /** @type {Element} */ node) => {
      const text = content.trim().replace(/\s*\n\s*/g, ' ').replace(/\|/g, '\\|');
      return `${node.previousElementSibling ? ' ' : '| '}${text} |`;
    },
  });
  td.addRule('safeLink', {
    filter: (/** @type {Element} */ node) => node.nodeName === 'A',
    replacement: (/** @type {string} */ content, /** @type {Element} */ node) => {
      const href = (node.getAttribute('href') ?? '').trim();
      if (!SAFE_LINK.test(href) || !content.trim()) return content;
      return `[${content}](${destination(href)})`;
    },
  });
  td.addRule('image', {
    filter: 'img',
    replacement: (/** @type {string} */ _content, /** @type {Element} */ node) => {
      const alt = (node.getAttribute('alt') ?? '').replace(/[\\[\]]/g, '\\$&').replace(/\s+/g, ' ');
      return `![${alt}](${destination(node.getAttribute('src') ?? '')})`;
    },
  });
  service = td;
  return td;
}

/**
 * The character next to an inline element on one side, as the reader sees it:
 * '' at the edge of a block, ' ' for a line break, ')' after a link or photo.
 * @param {Node} node @param {'previousSibling' | 'nextSibling'} side
 */
function neighbour(node, side) {
  const BLOCK = /^(P|DIV|LI|UL|OL|H[1-6]|BLOCKQUOTE|PRE|TABLE|TR|TH|TD|BODY|HR)$/;
  for (let at = node; at && !BLOCK.test(at.nodeName); at = /** @type {Node} */ (at.parentNode)) {
    for (let next = at[side]; next; next = next[side]) {
      if (next.nodeName === 'BR' || BLOCK.test(next.nodeName)) return ' ';
      if (next.nodeName === 'IMG') return side === 'previousSibling' ? ')' : '!';
      const text = next.textContent ?? '';
      if (text) return side === 'previousSibling' ? text.slice(-1) : text[0];
    }
  }
  return '';
}

/**
 * Bold, italic or strikethrough marks around `content` that a CommonMark reader
 * takes as such. A mark beside punctuation only counts when the other side is
 * space or punctuation too ("**Total:**5" is read as text), so punctuation at
 * the edge of the text moves out of the marks; when it cannot (the content ends
 * in a link), the marks go and the text stays.
 * @param {any} td @param {string} content @param {Element} node @param {string} mark
 */
function delimited(td, content, node, mark) {
  if (!content.trim()) return content;
  const text = node.textContent ?? '';
  const opens = (/** @type {string} */ inner, /** @type {string} */ before) => !PUNCTUATION.test(inner[0]) || !before || SPACE_OR_PUNCTUATION.test(before);
  const closes = (/** @type {string} */ inner, /** @type {string} */ after) => !PUNCTUATION.test(inner.slice(-1)) || !after || SPACE_OR_PUNCTUATION.test(after);
  let lead = '';
  let core = content;
  let tail = '';
  const before = neighbour(node, 'previousSibling');
  const after = neighbour(node, 'nextSibling');
  if (!opens(core, before)) {
    const raw = /^[\p{P}\p{S}]+/u.exec(text)?.[0] ?? '';
    const escaped = raw ? td.escape(raw) : '';
    if (escaped && core.startsWith(escaped)) {
      lead = escaped;
      core = core.slice(escaped.length);
    }
  }
  if (!closes(core, after)) {
    const raw = /[\p{P}\p{S}]+$/u.exec(text)?.[0] ?? '';
    const escaped = raw ? td.escape(raw) : '';
    if (escaped && core.endsWith(escaped) && core.length > escaped.length) {
      tail = escaped;
      core = core.slice(0, -escaped.length);
    }
  }
  if (!core.trim() || !opens(core, lead ? lead.slice(-1) : before) || !closes(core, tail ? tail[0] : after)) return content;
  return `${lead}${mark}${core}${mark}${tail}`;
}

/**
 * A link destination as Markdown reads it back whole: in angle brackets when
 * it holds spaces or brackets.
 * @param {string} url
 */
function destination(url) {
  return /[\s()<>]/.test(url) ? `<${url.replace(/[<>\n]/g, encodeURIComponent)}>` : url;
}

/**
 * A note's HTML as Markdown.
 * @param {string} html
 * @param {(ref: string) => PhotoLink | undefined} [photo] the file of a placed photo, by its ref
 */
export function htmlToMarkdown(html, photo = () => undefined) {
  const doc = inertDocument();
  doc.body.innerHTML = html;
  prepare(doc.body, photo);
  return /** @type {string} */ (turndown().turndown(doc.body)).trim();
}

/** @type {any} */
let parser = null;

/**
 * The Markdown reader: CommonMark with tables and strikethrough, no raw HTML,
 * bare addresses left as text, and task items ("- [ ] x" as written, not
 * "- \\[ ] x") marked on their item with `data-task`.
 */
function markdownParser() {
  if (parser) return parser;
  const md = /** @type {any} */ (markdownit)({ html: false, linkify: false, typographer: false });
  md.core.ruler.before('inline', 'tasks', (/** @type {any} */ state) => {
    const tokens = state.tokens;
    for (let i = 2; i < tokens.length; i++) {
      if (tokens[i].type !== 'inline' || tokens[i - 2].type !== 'list_item_open' || tokens[i - 1].type !== 'paragraph_open') continue;
      const match = TASK.exec(tokens[i].content);
      if (!match) continue;
      tokens[i].content = tokens[i].content.slice(match[0].length);
      tokens[i - 2].attrSet('data-task', match[1] === ' ' ? 'open' : 'done');
    }
  });
  parser = md;
  return md;
}

/**
 * The first heading's text of a Markdown text, or '' (a "#" line in a code block is no heading).
 * @param {string} markdown
 */
export function firstHeading(markdown) {
  const tokens = markdownParser().parse(markdown, {});
  const at = tokens.findIndex((/** @type {any} */ t) => t.type === 'heading_open');
  if (at < 0) return '';
  const inline = tokens[at + 1];
  /** @type {string} */
  let text = '';
  for (const child of inline.children ?? []) if (child.type === 'text' || child.type === 'code_inline') text += child.content;
  return text.trim();
}

/**
 * Markdown as note HTML: no raw HTML, links only to web and mail addresses,
 * checklist items as ☐ and ☑ (ticked ones struck through, as the Keep import
 * writes them). Images call `image` with their decoded address and text; what it
 * returns (HTML made by the caller, such as a photo placeholder) takes their
 * place, and an image it declines becomes a link or its text. Links to a
 * relative address call `linked` with the decoded address, and become their text.
 * @param {string} markdown
 * @param {(src: string, alt: string) => string | undefined} [image]
 * @param {(href: string) => void} [linked]
 */
export function markdownToHtml(markdown, image = () => undefined, linked = () => {}) {
  const rendered = /** @type {string} */ (markdownParser().render(markdown));
  const doc = inertDocument();
  doc.body.innerHTML = rendered;
  // The line feeds the renderer puts between elements are not text of the note.
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  /** @type {Text[]} */
  const between = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (/^\n+$/.test((/** @type {Text} */ (node)).data) && !node.parentElement?.closest('pre')) between.push(/** @type {Text} */ (node));
  }
  for (const node of between) node.remove();
  const BLOCK = /^(P|DIV|UL|OL|LI|PRE|BLOCKQUOTE|TABLE|HR|H[1-6])$/;
  walker.currentNode = doc.body;
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const t = /** @type {Text} */ (text);
    if (t.parentElement?.closest('pre')) continue;
    const before = t.previousSibling;
    const after = t.nextSibling;
    if (!before || before.nodeName === 'BR' || BLOCK.test(before.nodeName)) t.data = t.data.replace(/^\n/, '');
    if (!after || BLOCK.test(after.nodeName)) t.data = t.data.replace(/\n$/, '');
  }
  // A loose list puts each item's text in a paragraph: one paragraph is the item's text itself.
  for (const item of Array.from(doc.body.querySelectorAll('li'))) {
    const paragraphs = Array.from(item.children).filter((el) => el.localName === 'p');
    if (paragraphs.length === 1) paragraphs[0].replaceWith(...Array.from(paragraphs[0].childNodes));
    else for (const p of paragraphs) p.replaceWith(Object.assign(doc.createElement('div'), { innerHTML: p.innerHTML }));
  }

  for (const item of Array.from(doc.body.querySelectorAll('li[data-task]'))) {
    const ticked = item.getAttribute('data-task') === 'done';
    item.removeAttribute('data-task');
    if (ticked) {
      const struck = doc.createElement('s');
      for (const node of Array.from(item.childNodes)) {
        if (node.nodeType === 1 && isList(/** @type {Element} */ (node))) break;
        struck.append(node);
      }
      item.prepend(struck);
    }
    item.prepend(`${ticked ? CHECKED : UNCHECKED} `);
  }

  for (const a of Array.from(doc.body.querySelectorAll('a[href]'))) {
    const href = a.getAttribute('href') ?? '';
    if (href && !/^[a-z][a-z0-9+.-]*:/i.test(href) && !href.startsWith('#')) {
      linked(decodeAddress(href));
      a.replaceWith(...Array.from(a.childNodes));
    }
  }

  // Images: the caller's HTML goes in after cleaning, in place of a token the cleaning keeps as text.
  const token = `qh${crypto.getRandomValues(new Uint32Array(2)).join('')}`;
  /** @type {string[]} */
  const placed = [];
  for (const img of Array.from(doc.body.querySelectorAll('img'))) {
    const src = img.getAttribute('src') ?? '';
    const alt = img.getAttribute('alt') ?? '';
    const html = image(decodeAddress(src), alt);
    if (html !== undefined) {
      placed.push(html);
      img.replaceWith(`${token}:${placed.length - 1}:`);
    } else if (WEB_IMAGE.test(src)) {
      const a = doc.createElement('a');
      a.href = src;
      a.textContent = alt || src;
      img.replaceWith(a);
    } else {
      img.replaceWith(alt);
    }
  }
  // A numbered list keeps the number it starts at; the cleaning takes every attribute.
  const starts = Array.from(doc.body.querySelectorAll('ol'), (ol) => Number(ol.getAttribute('start') ?? 1));
  let html = cleanHtml(doc.body.innerHTML, MARKDOWN_TAGS, SAFE_LINK);
  if (starts.some((n) => n !== 1)) {
    const cleaned = inertDocument();
    cleaned.body.innerHTML = html;
    Array.from(cleaned.body.querySelectorAll('ol')).forEach((ol, i) => {
      if (Number.isSafeInteger(starts[i]) && starts[i] >= 0 && starts[i] !== 1) ol.setAttribute('start', String(starts[i]));
    });
    html = cleaned.body.innerHTML;
  }
  if (placed.length) {
    const own = new RegExp(`<p>${token}:(\\d+):</p>`, 'g');
    const inline = new RegExp(`${token}:(\\d+):`, 'g');
    html = html.replace(own, (_, i) => `<div>${placed[+i]}</div>`).replace(inline, (_, i) => placed[+i]);
  }
  return html;
}

/**
 * An image or link address as a file path: each part's percent-escapes decoded
 * whole ("%2C", "%26" too), a part with a broken escape kept as it is.
 * @param {string} src
 */
export function decodeAddress(src) {
  return src.split('/').map((part) => {
    try {
      return decodeURIComponent(part);
    } catch {
      return part;
    }
  }).join('/');
}

/** A relative path's parts percent-encoded, "/" kept. @param {string} path */
export function encodePath(path) {
  return path.split('/').map(encodeURIComponent).join('/');
}

// ---- front matter -------------------------------------------------------------

/**
 * The front matter of an exported note.
 * @typedef {object} NoteMeta
 * @property {string} title
 * @property {number} [created] seconds
 * @property {number} [updated] seconds
 * @property {string[]} tags
 * @property {string} [notebook]
 * @property {boolean} [archived]
 * @property {boolean} [favorite]
 * @property {boolean} [encrypted]
 */

/** Seconds as ISO 8601 in UTC, without milliseconds. @param {number} seconds */
const isoTime = (seconds) => new Date(seconds * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');

/**
 * A text as a YAML double-quoted scalar: JSON's escapes are YAML's too.
 * @param {string} text
 */
const quoted = (text) => JSON.stringify(text).replace(/[\u0085\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);

/**
 * YAML front matter, between "---" lines, ending in a line feed.
 * @param {NoteMeta} meta
 */
export function frontMatter(meta) {
  const lines = ['---', `title: ${quoted(meta.title)}`];
  if (meta.created !== undefined) lines.push(`created: ${isoTime(meta.created)}`);
  if (meta.updated !== undefined) lines.push(`updated: ${isoTime(meta.updated)}`);
  lines.push(`tags: [${meta.tags.map(quoted).join(', ')}]`);
  if (meta.notebook !== undefined) lines.push(`notebook: ${quoted(meta.notebook)}`);
  if (meta.archived) lines.push('archived: true');
  if (meta.favorite) lines.push('favorite: true');
  if (meta.encrypted) lines.push('encrypted: true');
  lines.push('---', '');
  return lines.join('\n');
}

/**
 * One scalar of the small part of YAML front matter uses: quoted texts, plain
 * texts, true and false.
 * @param {string} raw
 * @returns {string | boolean}
 */
function scalar(raw) {
  const text = raw.trim();
  if (text.startsWith('"')) {
    try {
      return JSON.parse(text);
    } catch {
      return text.replace(/^"|"$/g, '');
    }
  }
  if (text.startsWith("'")) return text.replace(/^'|'$/g, '').replace(/''/g, "'");
  if (/^(true|yes)$/i.test(text)) return true;
  if (/^(false|no)$/i.test(text)) return false;
  return text.replace(/\s+#.*$/, '');
}

/**
 * The items of a flow sequence ("[a, "b c"]"), commas inside quotes kept.
 * @param {string} inner the text between the brackets
 */
function flowItems(inner) {
  /** @type {string[]} */
  const items = [];
  let current = '';
  /** @type {string | null} */
  let quote = null;
  for (let i = 0; i < inner.length; i++) {
    const c = inner[i];
    if (quote) {
      current += c;
      if (c === '\\' && quote === '"') current += inner[++i] ?? '';
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
      current += c;
    } else if (c === ',') {
      items.push(current);
      current = '';
    } else {
      current += c;
    }
  }
  if (current.trim()) items.push(current);
  return items.map((item) => String(scalar(item))).filter((item) => item !== '');
}

/**
 * A Markdown file split into its front matter (the simple YAML of "key: value"
 * lines, lists as "[a, b]" or "- a" lines) and its body. A file without front
 * matter, or whose front matter never ends, is all body.
 * @param {string} text
 * @returns {{meta: Record<string, string | boolean | string[]>, body: string}}
 */
export function parseMarkdownFile(text) {
  const source = text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  const lines = source.split('\n');
  /** @type {Record<string, string | boolean | string[]>} */
  const meta = {};
  if (lines[0]?.trimEnd() !== '---') return { meta, body: source };
  const end = lines.findIndex((line, i) => i > 0 && /^(---|\.\.\.)\s*$/.test(line));
  if (end < 0) return { meta, body: source };
  /** @type {string | null} */
  let listKey = null;
  // A "---" block whose lines are not all "key: value", list items, comments or
  // blank is text that begins with a divider, not front matter.
  const inner = lines.slice(1, end);
  if (!inner.some((line) => /^[A-Za-z_][\w-]*\s*:/.test(line))
    || !inner.every((line) => /^\s*(#.*)?$/.test(line) || /^\s+-(\s|$)|^-\s/.test(line) || /^\s+\S/.test(line) || /^[A-Za-z_][\w-]*\s*:(\s|$)/.test(line))) {
    return { meta, body: source };
  }
  for (const line of inner) {
    const item = /^\s*-\s+(.*)$/.exec(line);
    if (item && listKey) {
      const list = /** @type {string[]} */ (meta[listKey]);
      const value = String(scalar(item[1]));
      if (value) list.push(value);
      continue;
    }
    const pair = /^([A-Za-z_][\w-]*)\s*:(?:\s+(.*))?$/.exec(line);
    listKey = null;
    if (!pair) continue;
    const key = pair[1].toLowerCase();
    const value = (pair[2] ?? '').trim();
    if (!value) {
      meta[key] = [];
      listKey = key;
    } else if (value.startsWith('[') && value.endsWith(']')) {
      meta[key] = flowItems(value.slice(1, -1));
    } else {
      meta[key] = scalar(value);
    }
  }
  return { meta, body: lines.slice(end + 1).join('\n').replace(/^\n+/, '') };
}

/**
 * A front matter date as seconds, or undefined.
 * @param {unknown} value
 */
export function metaTime(value) {
  if (typeof value !== 'string' || !value.trim()) return undefined;
  const ms = Date.parse(value.trim());
  return Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : undefined;
}

// ---- encrypted notes ------------------------------------------------------------

export const ENCRYPTED_LINE = '*This note is encrypted. Import this file into Quillhaven and open the note with its password.*';
const ENCRYPTED_FENCE = 'quillhaven-encrypted';

/** The body of an encrypted note's file: the line, then the encrypted text unchanged. @param {string} content */
export function encryptedBody(content) {
  return `${ENCRYPTED_LINE}\n\n\`\`\`${ENCRYPTED_FENCE}\n${content.trim()}\n\`\`\`\n`;
}

/** The encrypted text of an encrypted note's file, or null. @param {string} body */
export function encryptedText(body) {
  const match = new RegExp('^(`{3,}|~{3,})' + ENCRYPTED_FENCE + '[ \\t]*\\n([\\s\\S]*?)\\n\\1[ \\t]*$', 'm').exec(body);
  return match ? match[2].trim() : null;
}

/**
 * The plain text of note HTML, white space runs as one space, at most 200
 * characters: the note's brief.
 * @param {string} html
 */
export function briefOf(html) {
  const doc = inertDocument();
  doc.body.innerHTML = html;
  for (const block of Array.from(doc.body.querySelectorAll('p,div,li,h1,h2,h3,h4,h5,h6,tr,br,pre,blockquote'))) block.after(' ');
  return Array.from((doc.body.textContent ?? '').replace(/\s+/g, ' ').trim()).slice(0, 200).join('');
}
