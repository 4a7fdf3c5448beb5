// Printing the open note: a page built from the note as it reads (its title,
// then its text with the note style in light colours) goes to the desktop's
// print dialog, which can also save it as a PDF. The note's HTML goes only to
// the native side's own print view, never into the interface document.
import { $ } from './dom.js';
import { native } from './rpc.js';
import { state } from './state.js';
import { status } from './sync.js';
import { bodyOf, noteCss, noteDoc, remoteImagesFor, typedTitle } from './editor.js';
import { contentPolicy } from './remote.js';

/** Paper margins instead of the screen's, and the title set like the heading it is. */
const PRINT_CSS = `@page{margin:16mm 18mm}
html{background:#fff}
body{max-width:none;margin:0;padding:0}
.quill-print-title{font-size:1.7em;line-height:1.25;margin:0 0 .8em}`;

/** @param {string} text */
const escapeHtml = (text) =>
  text.replace(/[&<>"']/g, (c) => /** @type {Record<string, string>} */ ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

/**
 * The page to print for the open note, or a sentence saying why there is none.
 * @returns {{ html: string } | { why: string }}
 */
export function printPage() {
  const note = state.current;
  if (!note) return { why: 'Open a note to print it.' };
  if (note.encrypt && !note.unlocked) return { why: 'Unlock the note to print it.' };
  const doc = noteDoc();
  const body = doc ? bodyOf(doc) : null;
  if (!body) return { why: 'Open a note to print it.' };
  const title = escapeHtml(typedTitle().trim() || 'Untitled');
  // The page carries the note view's policy: what the note refers to on other
  // hosts stays there, but for images the person loaded for this note.
  return {
    html: `<!doctype html><html><head><meta charset="utf-8">${contentPolicy(remoteImagesFor(note))}<title>${title}</title>` +
      `<style>${noteCss(true)}\n${PRINT_CSS}</style></head>` +
      `<body><h1 class="quill-print-title">${title}</h1>${body.innerHTML}</body></html>`,
  };
}

let printing = false;

/**
 * Prints the open note through the print dialog; with `pdf`, straight into that PDF file instead.
 * @param {string} [pdf]
 * @returns {Promise<string>} "printed", "cancelled", or "" when nothing was printed
 */
export async function printNote(pdf) {
  if (printing) return '';
  const page = printPage();
  if ('why' in page) {
    status(page.why);
    return '';
  }
  printing = true;
  try {
    return await native('print_note', { html: page.html, pdf: pdf ?? null });
  } catch (e) {
    status(String(e));
    return '';
  } finally {
    printing = false;
  }
}

/** The Print button and Ctrl+P (also while typing in the note, passed on by the shell). */
export function wirePrint() {
  $('print').addEventListener('click', () => { printNote(); });
  const ctrlP = (/** @type {{ key?: string, ctrlKey?: boolean, metaKey?: boolean, shiftKey?: boolean, altKey?: boolean }} */ k) =>
    !!(k.ctrlKey || k.metaKey) && !k.shiftKey && !k.altKey && (k.key ?? '').toLowerCase() === 'p';
  document.addEventListener('keydown', (e) => {
    if (!ctrlP(e)) return;
    e.preventDefault();
    if (state.account) printNote();
  });
  addEventListener('quill-key', (e) => {
    const d = /** @type {CustomEvent} */ (e).detail ?? {};
    if (document.activeElement !== $('content')) return; // the document's own keydown had it
    if (ctrlP({ key: String(d.key ?? ''), ctrlKey: !!d.ctrl, metaKey: !!d.meta }) && state.account) printNote();
  });
}
