// Import Markdown: picked .md files, a folder of them, or a zip, each file a
// new note. Front matter gives the title, tags, dates, notebook, archived and
// favourite; images linked by a relative path to a picked file become photos
// placed in the text, other linked files attachments. A file exported from an
// encrypted note becomes that encrypted note again, once its password is given.
// One import at a time, with progress and a summary. Loaded on first use.

import { $, openDialog } from './dom.js';
import { base64, importEach, importKeepNote, PLACEHOLDER_SRC } from './keep.js';
import { native, ns, rpc } from './rpc.js';
import { status } from './sync.js';
import { TEXT_MAX, unzip } from './zip.js';
import { briefOf, decodeAddress, encryptedText, firstHeading, markdownToHtml, metaTime, parseMarkdownFile } from './markdown.js';

/**
 * A picked file, or an entry of a picked zip.
 * @typedef {object} MarkdownEntry
 * @property {string} name its path (inside the zip, or relative to the picked folder)
 * @property {number} size
 * @property {() => Promise<Uint8Array>} bytes
 */

/**
 * What the import needs of the rest of the interface; the tests give their own.
 * @typedef {object} ImportApp
 * @property {(api: string, version: number, method: string, params?: Record<string, unknown>, post?: boolean) => Promise<any>} ns
 * @property {(cmd: string, args: Record<string, unknown>) => Promise<any>} rpc
 * @property {(cmd: string, args: Record<string, unknown>) => Promise<any>} native the device's commands (decrypt)
 * @property {(text: string) => void} status
 * @property {(title: string, wrong: boolean) => Promise<string | null>} askPassword null to skip the note
 * @property {(notebookId: string | null) => Promise<void> | void} showNotebook null: all notes
 */

const MARKDOWN = /\.(md|markdown|mdown|mkd)$/i;
const PHOTO = /\.(jpe?g|png|gif|webp|heic|bmp)$/i;
// The list of files after a note's text (all of a note without text).
const TRAILER = /(?:^|\n)\*\*Attachments\*\*\n\n((?:- \[[^\n]*\]\([^\n]*\)\n?)+)\s*$/;
const TRAILER_LINK = /^- \[((?:\\.|[^\]\\])*)\]\((<[^>\n]*>|[^\s)]*)(?: "((?:\\.|[^"\\])*)")?\)$/;
// A file linked from a note is imported with it up to this size.
const FILE_MAX = 512 << 20;
const COMMIT = { device: 'desktop' };

/** @param {number} n @param {string} word */
const count = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
/** @param {string} path */
const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
/** @param {string} path */
const folderOf = (path) => path.slice(0, path.lastIndexOf('/') + 1);

/** @param {File} file @returns {MarkdownEntry} */
function pickedEntry(file) {
  return { name: file.webkitRelativePath || file.name, size: file.size, bytes: async () => new Uint8Array(await file.arrayBuffer()) };
}

/**
 * `relative` seen from `folder`, "." and ".." resolved; null when it leaves the top.
 * @param {string} folder ending in "/" or empty
 * @param {string} relative
 */
function resolvePath(folder, relative) {
  if (/^[a-z][a-z0-9+.-]*:/i.test(relative) || relative.startsWith('/')) return null;
  /** @type {string[]} */
  const parts = [];
  for (const part of (folder + relative.split(/[?#]/)[0]).split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (!parts.length) return null;
      parts.pop();
    } else {
      parts.push(part);
    }
  }
  return parts.join('/');
}

/**
 * A text file's bytes as text: UTF-8, or UTF-16 by its byte order mark (or by
 * its zero bytes), else Latin-1 (Windows-1252) with `guessed` true.
 * @param {Uint8Array} bytes
 */
function decodeText(bytes) {
  const [a, b] = bytes;
  if (a === 0xff && b === 0xfe) return { text: new TextDecoder('utf-16le').decode(bytes), guessed: false };
  if (a === 0xfe && b === 0xff) return { text: new TextDecoder('utf-16be').decode(bytes), guessed: false };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), guessed: false };
  } catch {
    // Without a mark, UTF-16 text of Latin letters has a zero byte in every other place.
    const sample = bytes.subarray(0, 4096);
    let evenZeros = 0;
    let oddZeros = 0;
    sample.forEach((byte, i) => { if (!byte) { if (i % 2) oddZeros++; else evenZeros++; } });
    if (oddZeros > sample.length / 4) return { text: new TextDecoder('utf-16le').decode(bytes), guessed: true };
    if (evenZeros > sample.length / 4) return { text: new TextDecoder('utf-16be').decode(bytes), guessed: true };
    return { text: new TextDecoder('windows-1252').decode(bytes), guessed: true };
  }
}

/** @param {string} value */
function utf8Base64(value) {
  return btoa(Array.from(new TextEncoder().encode(value), (b) => String.fromCharCode(b)).join(''));
}

/** @param {string} name */
function mimeType(name) {
  const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  const known = /** @type {Record<string, string>} */ ({
    jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp',
    heic: 'image/heic', bmp: 'image/bmp', pdf: 'application/pdf',
  });
  return known[ext] ?? 'application/octet-stream';
}

/**
 * The picked files as entries: zips opened, everything else as it is.
 * @param {(File | MarkdownEntry)[]} picked
 */
async function entriesOf(picked) {
  /** @type {MarkdownEntry[]} */
  const entries = [];
  for (const file of picked) {
    if (!(file instanceof Blob)) entries.push(file);
    else if (/\.zip$/i.test(file.name)) entries.push(...await unzip(file));
    else entries.push(pickedEntry(file));
  }
  return entries;
}

/**
 * @param {ImportApp} app
 * @param {string} label the default notebook's name
 */
function notebooks(app, label) {
  /** @type {Map<string, Promise<string>>} */
  const made = new Map();
  /** @type {Promise<any[]> | null} */
  let listed = null;
  /** @type {Set<string>} */
  const used = new Set();
  /** @param {string} title */
  const create = (title) => app.ns('Notebook', 2, 'create', { title, commit_msg: COMMIT }, true).then((r) => String(r.object_id));
  return {
    /** The notebooks notes went to. */
    get used() { return used; },
    /** The notebook a note goes to: the one its front matter names (made when missing), or the import's own. @param {unknown} named */
    async idFor(named) {
      const title = typeof named === 'string' ? named.trim() : '';
      const key = title ? `book:${title}` : 'import';
      let id = made.get(key);
      if (!id) {
        id = (async () => {
          if (!title) return create(label);
          listed ??= app.ns('Notebook', 2, 'list').then((r) => (Array.isArray(r?.notebooks) ? r.notebooks : []));
          const books = (await listed).filter((b) => !b.perm || b.perm === 'owner');
          const same = books.find((b) => (b.title ?? '') === title);
          if (same) return String(same.object_id);
          // The default notebook has no title of its own; exports call it so.
          if (title === 'Default notebook') {
            const preset = books.find((b) => b.preset === true) ?? books.find((b) => !b.title);
            if (preset) return String(preset.object_id);
          }
          return create(title);
        })();
        made.set(key, id);
        id.catch(() => made.delete(key));
      }
      const found = await id;
      used.add(found);
      return found;
    },
  };
}

/**
 * A Markdown file being imported, named by its title once that is known.
 * @typedef {object} MarkdownItem
 * @property {MarkdownEntry} entry
 * @property {string} title
 */

/**
 * Imports Markdown files into the account in use.
 * @param {(File | MarkdownEntry)[]} picked
 * @param {ImportApp} app
 */
export function importMarkdown(picked, app) {
  const date = new Date().toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  const books = notebooks(app, `Markdown import (${date})`);
  const started = Date.now();
  let missing = 0;
  let locked = 0;
  let guessed = 0;
  /** @type {string[]} */
  const tooLarge = [];
  /** @type {string | null} */
  let lastPassword = null;
  let photoIndex = 0;
  /** @type {(folder: string, address: string) => MarkdownEntry | undefined} */
  let findFile = () => undefined;

  /**
   * A linked file as an attachment, or undefined (counted) when it is not among those chosen or too large.
   * @param {string} folder @param {string} address @param {string} [ref]
   * @returns {import('./keep.js').KeepFile | undefined}
   */
  const attachment = (folder, address, ref = '') => {
    const found = address ? findFile(folder, address) : undefined;
    if (!found) {
      missing++;
      return undefined;
    }
    if (!(found.size <= FILE_MAX)) {
      tooLarge.push(baseName(found.name));
      return undefined;
    }
    return { name: baseName(found.name), mimetype: mimeType(found.name), bytes: found.bytes, ref };
  };

  /** @param {MarkdownItem} item */
  const importFile = async (item) => {
    const { entry } = item;
    if (!(entry.size <= TEXT_MAX)) throw `${baseName(entry.name)} is too large to read (more than ${TEXT_MAX >> 20} MB)`;
    const decoded = decodeText(await entry.bytes());
    if (decoded.guessed) guessed++;
    const { meta, body } = parseMarkdownFile(decoded.text);
    const title = (typeof meta.title === 'string' && meta.title.trim()) || firstHeading(body) || item.title;
    item.title = title;
    /** @type {string[]} */
    const tags = [];
    const metaTags = Array.isArray(meta.tags) ? meta.tags : typeof meta.tags === 'string' ? meta.tags.split(',') : [];
    for (const tag of metaTags.map((t) => t.trim())) if (tag && !tags.includes(tag)) tags.push(tag);
    if (meta.archived === true && !tags.some((t) => t.toLowerCase() === 'archived')) tags.push('Archived');
    const ctime = metaTime(meta.created ?? meta.date);
    const mtime = metaTime(meta.updated ?? meta.modified) ?? ctime;
    const notebookId = await books.idFor(meta.notebook);

    const folder = folderOf(resolvePath('', entry.name) ?? entry.name);
    /** @type {import('./keep.js').KeepFile[]} */
    const attach = [];
    let text = body;
    const trailer = TRAILER.exec(text);
    if (trailer) {
      text = text.slice(0, trailer.index);
      for (const line of trailer[1].trim().split('\n')) {
        const link = TRAILER_LINK.exec(line.trim());
        const address = link ? decodeAddress(link[2].replace(/^<|>$/g, '')) : '';
        const file = attachment(folder, address, link?.[3]?.replace(/\\(.)/g, '$1') ?? '');
        if (file) attach.push(file);
      }
    }

    if (meta.encrypted === true) {
      const content = encryptedText(text);
      if (!content) throw 'its encrypted text is missing';
      const password = await passwordFor(app, title, content, lastPassword);
      if (password === null) {
        locked++;
        return false;
      }
      lastPassword = password;
      /** @type {Record<string, unknown>} */
      const create = { title, parent_id: notebookId, encrypt: true, password, content, commit_msg: { device: 'desktop', listable: false } };
      if (ctime !== undefined) create.ctime = ctime;
      if (mtime !== undefined) create.mtime = mtime;
      const made = await app.ns('Note', 3, 'create', create, true);
      let ver = made.ver;
      if (attach.length) {
        const files = [];
        for (const file of attach) files.push({ name: file.name, data: base64(await file.bytes()), ...(file.ref ? { ref: file.ref } : {}) });
        ver = (await app.rpc('attach', { objectId: made.object_id, ver, token: null, files })).ver;
      }
      if (tags.length || (attach.length && mtime !== undefined)) {
        /** @type {Record<string, unknown>} */
        const set = { object_id: made.object_id, tag: tags, commit_msg: { device: 'desktop' }, ver, check_conflict: true };
        if (mtime !== undefined) set.mtime = mtime;
        await app.ns('Note', 3, 'set', set, true);
      }
      if (meta.favorite === true) await app.ns('Shortcut', 1, 'set', { object_id: made.object_id }, true);
      return true;
    }

    const isAddress = (/** @type {string} */ src) => /^[a-z][a-z0-9+.-]*:/i.test(src);
    const html = markdownToHtml(text, (src, alt) => {
      if (isAddress(src) || !src) return undefined;
      const found = findFile(folder, src);
      if (!found || !PHOTO.test(found.name)) {
        const file = attachment(folder, src);
        if (file) attach.push(file);
        return undefined;
      }
      const file = attachment(folder, src, utf8Base64(`${started + photoIndex++}${baseName(found.name)}`));
      if (!file) return undefined;
      attach.push(file);
      return `<img class="syno-notestation-image-object" src="${PLACEHOLDER_SRC}" ref="${file.ref}" alt="${alt.replace(/[&<>"]/g, '')}">`;
    }, (href) => {
      const file = attachment(folder, href);
      if (file && !attach.some((a) => a.name === file.name && a.bytes === file.bytes)) attach.push(file);
    }) || '<div><br></div>';
    const note = { title, html, brief: briefOf(html), tags, files: attach, missing: 0 };
    if (ctime !== undefined) Object.assign(note, { ctime });
    if (mtime !== undefined) Object.assign(note, { mtime });
    const id = await importKeepNote(note, notebookId, app, started);
    if (meta.favorite === true) await app.ns('Shortcut', 1, 'set', { object_id: id }, true);
    return true;
  };

  return importEach(app, Boolean(picked?.length), {
    reading: 'Reading the Markdown files…',
    async read() {
      const entries = await entriesOf(picked);
      /** @type {Map<string, MarkdownEntry>} */ const byPath = new Map();
      /** @type {Map<string, MarkdownEntry[]>} */ const byBase = new Map();
      for (const entry of entries) {
        const path = resolvePath('', entry.name) ?? entry.name;
        byPath.set(path, entry);
        const same = byBase.get(baseName(path)) ?? [];
        same.push(entry);
        byBase.set(baseName(path), same);
      }
      // By its path; by its name alone only when no other file has that name.
      findFile = (folder, address) => {
        const path = resolvePath(folder, address);
        if (path === null) return undefined;
        const same = byBase.get(baseName(path));
        return byPath.get(path) ?? (same?.length === 1 ? same[0] : undefined);
      };
      // A Markdown file among a note's files ("attachments/{note}/…" beside "{note}.md") is a file, not a note.
      const isNoteFile = (/** @type {string} */ path) => {
        const match = /^(.*\/)?attachments\/([^/]+)\/[^/]+$/.exec(path);
        return Boolean(match && byPath.has(`${match[1] ?? ''}${match[2]}.md`));
      };
      return entries.filter((e) => MARKDOWN.test(e.name) && !baseName(e.name).startsWith('.') && !isNoteFile(resolvePath('', e.name) ?? e.name))
        .map((entry) => ({ entry, title: baseName(entry.name).replace(MARKDOWN, '') || 'Untitled' }));
    },
    none: 'No Markdown files found. Choose .md files, a folder of them, or a zip.',
    progress: (i, n) => `Importing Markdown: ${i} of ${n}…`,
    each: importFile,
    title: (item) => item.title,
    async summary(imported) {
      // One notebook is shown; notes spread over several are shown all together.
      if (books.used.size) await app.showNotebook(books.used.size === 1 ? [...books.used][0] : null);
      let summary = `Imported ${count(imported, 'note')} from Markdown.`;
      if (locked) summary += ` ${count(locked, 'encrypted note')} ${locked === 1 ? 'was' : 'were'} skipped without ${locked === 1 ? 'its password' : 'their passwords'}.`;
      if (missing) summary += ` ${count(missing, 'linked file')} ${missing === 1 ? 'was' : 'were'} not among the files chosen.`;
      if (tooLarge.length) summary += ` ${count(tooLarge.length, 'file')} over ${FILE_MAX >> 20} MB ${tooLarge.length === 1 ? 'was' : 'were'} left out: ${tooLarge.slice(0, 3).join(', ')}${tooLarge.length > 3 ? '…' : ''}.`;
      if (guessed) summary += ` ${count(guessed, 'file')} ${guessed === 1 ? 'was' : 'were'} not UTF-8 and ${guessed === 1 ? 'was' : 'were'} read as Latin-1 or UTF-16: check ${guessed === 1 ? 'its' : 'their'} accented letters.`;
      return summary;
    },
  });
}

/**
 * The password an encrypted note opens with: the last one that worked when it
 * fits, else asked until it fits or the person skips the note (null).
 * @param {ImportApp} app @param {string} title @param {string} content @param {string | null} last
 */
async function passwordFor(app, title, content, last) {
  /** @param {string} password */
  const opens = (password) => app.native('decrypt', { content, password }).then(() => true, (e) => {
    if (String(e) === 'Wrong password') return false;
    throw e;
  });
  if (last !== null && await opens(last)) return last;
  let wrong = false;
  for (;;) {
    const password = await app.askPassword(title, wrong);
    if (password === null) return null;
    if (await opens(password)) return password;
    wrong = true;
  }
}

/**
 * Asks for an encrypted note's password in a small window of its own.
 * @param {string} title @param {boolean} wrong
 * @returns {Promise<string | null>}
 */
function askPassword(title, wrong) {
  let dialog = /** @type {HTMLDialogElement | null} */ (document.getElementById('md-password-dialog'));
  if (!dialog) {
    dialog = document.createElement('dialog');
    dialog.id = 'md-password-dialog';
    dialog.className = 'dialog narrow';
    const form = document.createElement('form');
    form.method = 'dialog';
    const heading = document.createElement('h2');
    heading.textContent = 'Encrypted note';
    const text = document.createElement('p');
    text.id = 'md-password-text';
    const label = document.createElement('label');
    label.textContent = 'Password ';
    const input = document.createElement('input');
    input.type = 'password';
    input.id = 'md-password';
    input.autocomplete = 'off';
    label.append(input);
    const error = document.createElement('p');
    error.id = 'md-password-error';
    error.className = 'alert';
    error.setAttribute('role', 'alert');
    const buttons = document.createElement('div');
    buttons.className = 'dialog-buttons';
    const gap = document.createElement('span');
    gap.className = 'bar-gap';
    const skip = document.createElement('button');
    skip.value = 'skip';
    skip.textContent = 'Skip this note';
    skip.formNoValidate = true;
    const ok = document.createElement('button');
    ok.value = 'ok';
    ok.className = 'primary';
    ok.textContent = 'Import';
    buttons.append(gap, skip, ok);
    form.append(heading, text, label, error, buttons);
    dialog.append(form);
    document.body.append(dialog);
  }
  const shown = dialog;
  const input = /** @type {HTMLInputElement} */ ($('md-password'));
  $('md-password-text').textContent = `“${title}” is encrypted. Enter its password to import it; it stays encrypted.`;
  $('md-password-error').textContent = wrong ? 'Wrong password' : '';
  input.value = '';
  openDialog(shown);
  input.focus();
  return new Promise((resolve) => {
    shown.addEventListener('close', () => {
      const password = input.value;
      input.value = '';
      resolve(shown.returnValue === 'ok' ? password : null);
    }, { once: true });
  });
}

/**
 * Imports the picked files into the account in use, then shows the notebook they went to.
 * @param {File[]} files
 */
export function markdownPicked(files) {
  return importMarkdown(files, {
    ns, rpc, native, status, askPassword,
    async showNotebook(id) {
      const [list, offline] = await Promise.all([import('./list.js'), import('./offline.js')]);
      const key = id === null ? 'all' : `book:${id}`;
      list.selectNav(key);
      await offline.refreshIndex(true);
      list.selectNav(key);
    },
  });
}
