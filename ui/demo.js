// The demo account: sample notes answered from memory. Nothing here reaches
// the disk or the NAS (links in notes and Donate still open in the browser),
// and every change lasts only as long as the window.

import { createBackend, briefOf, decodedSize, emptyStore } from './backend.js';
import { invoke as native } from './bridge.js';

/** @typedef {import('./backend.js').Rec} Rec */

/** The one password the demo's encrypted note opens with. */
export const DEMO_PASSWORD = 'quill';

const DAY = 86400;
const VIOLET = '#7c5cff';
const SLATE = '#64748b';
const SAMPLE_OWNER = { display_name: 'Sam Rivera' };
const PLACEHOLDER = 'webman/3rdparty/NoteStation/images/transparent.gif';

/**
 * Text as the demo stores an encrypted note: "DEMO:" and its UTF-8 bytes in base64.
 * @param {string} text
 */
export function demoEncode(text) {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return `DEMO:${btoa(binary)}`;
}

/** @param {string} content */
function demoDecode(content) {
  const binary = atob(String(content).slice(5));
  return new TextDecoder().decode(Uint8Array.from(binary, (ch) => ch.charCodeAt(0)));
}

/** @param {string} ref */
const photo = (ref) => `<div><img class="syno-notestation-image-object" src="${PLACEHOLDER}" ref="${ref}"></div>`;

const HARBOUR_REF = btoa('1700000000000harbour.jpg');
const TRAM_REF = btoa('1700000000001tram.jpg');

/**
 * The sample account as it is when the interface loads.
 * @param {number} start the demo's start, in seconds
 */
function sampleStore(start) {
  const store = emptyStore();
  store.notebooks = [
    { object_id: 'demo-notes', title: 'Notes', preset: true },
    { object_id: 'demo-travel', title: 'Travel', preset: false },
    { object_id: 'demo-recipes', title: 'Recipes', preset: false },
    { object_id: 'demo-work', title: 'Work', preset: false },
    { object_id: 'demo-family', title: 'Family', preset: false, perm: 'ro', owner: SAMPLE_OWNER },
  ];
  /** @type {[string, string, string, string[], Rec][]} */
  const notes = [
    ['Welcome to Quillhaven', 'demo-notes',
      '<p>This is the demo: sample notes that live only in this window. Change anything you like; '
      + 'your changes stay on the screen and disappear when you leave the demo.</p>'
      + '<ul><li>Star a note to find it under Favorites</li><li>Tag notes to group them across notebooks</li>'
      + '<li>Press Ctrl+F to search every note</li></ul>'
      + '<p>Ready for the real thing? Connect your Synology NAS, or keep notes on this device only.</p>',
      [], {}],
    ['Lisbon in spring', 'demo-travel',
      '<h2>Lisbon</h2><ul><li>Tram 28 early in the morning</li><li>Pastéis de nata in Belém</li>'
      + '<li>Sunset at the Miradouro da Graça</li></ul>'
      + '<blockquote>“Lisbon is a city to get lost in.”</blockquote>'
      + `${photo(HARBOUR_REF)}<p>The tram up to Alfama.</p>${photo(TRAM_REF)}`,
      ['travel', '2027'],
      {
        attachment: {
          'demo-photo-1': { name: 'harbour.jpg', type: 'image', size: 2400000, ref: HARBOUR_REF, c: '#2f7d8c' },
          'demo-photo-2': { name: 'tram.jpg', type: 'image', size: 1900000, ref: TRAM_REF, c: '#d08a2e' },
          'demo-file-1': { name: 'Tickets.pdf', type: 'file', size: 180000 },
        },
      }],
    ['Tomato soup', 'demo-recipes',
      '<ol><li>Roast tomatoes, garlic and onion for 40 minutes</li><li>Blend with stock</li>'
      + '<li>Season and finish with basil</li></ol>',
      [], {}],
    ['Quarterly planning', 'demo-work',
      '<h3>Goals</h3><ol><li>Ship the new sync</li><li>Hire two engineers</li></ol><p>Review on Friday.</p>',
      ['planning'], {}],
    [`Locked note (password: ${DEMO_PASSWORD})`, 'demo-notes',
      demoEncode(`<p>This note is encrypted. Its password is <b>${DEMO_PASSWORD}</b>; `
        + 'on your NAS only you can open such a note, with the password you chose.</p>'),
      [], { encrypt: true }],
    ['Grandma’s pancakes', 'demo-family',
      '<ol><li>2 eggs</li><li>250 ml milk</li><li>125 g flour</li><li>A pinch of salt</li></ol>',
      [], { perm: 'ro', owner: SAMPLE_OWNER }],
    ['Shopping list', 'demo-notes', '<ul><li>Milk</li><li>Eggs</li><li>Bread</li></ul>', [], { recycle: true }],
  ];
  store.notes = notes.map(([title, parent, content, tag, extra], i) => {
    const encrypt = extra.encrypt === true;
    return {
      object_id: `d${i + 1}`,
      title,
      parent_id: parent,
      encrypt,
      recycle: extra.recycle === true,
      ver: 'v1',
      mtime: start - 2 * (i + 1) * DAY,
      content,
      brief: encrypt ? '' : briefOf(content),
      attachment: extra.attachment ?? null,
      tag,
      ...(extra.perm ? { perm: extra.perm, owner: extra.owner } : {}),
    };
  });
  store.favorites = new Set(['d1']);
  const todo = {
    done: false, star: false, due_date: -1, priority: -1, reminder_offset: -1, note_id: '', comment: '', parent_id: '',
  };
  store.todos = [
    {
      ...todo, object_id: 'demo-todo-1', title: 'Book the Lisbon trip', star: true, due_date: start + 3 * DAY,
      note_id: 'd2', priority: 300, reminder_offset: 86400, comment: 'Flights before the 10th are cheaper.',
    },
    { ...todo, object_id: 'demo-todo-2', title: 'File the tax return', due_date: start - DAY, priority: 200 },
    { ...todo, object_id: 'demo-todo-3', title: 'Water the plants' },
    { ...todo, object_id: 'demo-todo-4', title: 'Renew passport', done: true },
  ];
  store.subs = [
    { ...todo, object_id: 'demo-sub-1', title: 'Flights', done: true, parent_id: 'demo-todo-1' },
    { ...todo, object_id: 'demo-sub-2', title: 'Hotel in Alfama', parent_id: 'demo-todo-1' },
  ];
  return store;
}

const store = sampleStore(Math.floor(Date.now() / 1000));
let made = 0;
const backend = createBackend(store, (prefix) => `${prefix}x${++made}`);

/**
 * A picture standing in for a photo: a 600 × 400 field in the attachment's
 * colour with a pale circle.
 * @param {string} colour
 */
function picture(colour) {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="600" height="400" viewBox="0 0 600 400">'
    + `<rect width="600" height="400" fill="${colour}"/>`
    + '<circle cx="300" cy="170" r="80" fill="#ffffff" fill-opacity="0.45"/></svg>';
  return `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
}

/**
 * The colour of the note's attachment called `name`, or slate grey.
 * @param {unknown} noteId
 * @param {unknown} name
 */
function colourOf(noteId, name) {
  const note = store.notes.find((n) => n.object_id === noteId);
  const files = note && note.attachment && typeof note.attachment === 'object' ? Object.values(note.attachment) : [];
  const file = files.find((f) => f && f.name === name);
  return file && typeof file.c === 'string' && /^#[0-9a-f]{6}$/i.test(file.c) ? file.c : SLATE;
}

/**
 * Answers one command for the demo account.
 * @param {string} cmd
 * @param {Rec} [args]
 * @returns {Promise<any>}
 */
export async function demo(cmd, args = {}) {
  switch (cmd) {
    case 'api':
      return backend.call(/** @type {import('./backend.js').ApiRequest} */ (args));
    case 'decrypt':
      if (args.password !== DEMO_PASSWORD) throw 'Wrong password';
      return demoDecode(args.content);
    case 'encrypt':
      return demoEncode(String(args.html ?? ''));
    case 'attach': {
      const stamp = Date.now();
      const files = (Array.isArray(args.files) ? args.files : []).map((f, i) => ({
        fileId: `u${stamp}${i}`,
        name: String(f.name),
        size: decodedSize(f.data),
        c: VIOLET,
        ...(typeof f.ref === 'string' ? { ref: f.ref } : {}),
      }));
      return backend.attach(args.objectId, files);
    }
    case 'attachment':
      if (args.save) throw 'Saving files is not available in the demo';
      return picture(colourOf(args.objectId, args.name));
    case 'cache_size':
      return 0;
    case 'open_url':
      // Links are no NAS call: the browser opens them here too (Donate, links in notes).
      return native('open_url', args);
    default:
      // The offline copy, sign-in and accounts do nothing here.
      return null;
  }
}
