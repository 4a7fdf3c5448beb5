// The open note's document as the rest of the interface reads it: the body in the
// note frame and the title as typed. The editor owns the frame; saving and the
// dialogs read it through here.
import { state } from './state.js';
import { $ } from './dom.js';

/** @returns {HTMLIFrameElement} */
export const noteFrame = () => $('content');
/** @returns {HTMLInputElement} */
export const titleInput = () => $('title');

// A note's HTML can shadow a document's own properties and methods by naming
// elements after them (<img name="body">, <form name="getSelection">). Every
// use of the frame's document goes through the interface's own copies of the
// standard accessors, which no note can replace.
export const DOC = Document.prototype;
export const accessor = (/** @type {string} */ name) => /** @type {PropertyDescriptor} */ (Object.getOwnPropertyDescriptor(DOC, name));
const BODY = /** @type {(this: Document) => HTMLElement | null} */ (accessor('body').get);

/** @param {Document} doc */
export const bodyOf = (doc) => BODY.call(doc);
/** @param {Document} doc */
export const selectionOf = (doc) => DOC.getSelection.call(doc);
// The same holds for nodes: a form's control named "parentNode" becomes the
// form's parentNode, and a walk up through it would never end.
const nodeGetter = (/** @type {string} */ name) => /** @type {PropertyDescriptor} */ (Object.getOwnPropertyDescriptor(Node.prototype, name)).get;
const PARENT = /** @type {(this: Node) => Node | null} */ (nodeGetter('parentNode'));
const NEXT = /** @type {(this: Node) => Node | null} */ (nodeGetter('nextSibling'));
const CHILDREN = /** @type {(this: Node) => NodeListOf<ChildNode>} */ (nodeGetter('childNodes'));
/** @param {Node} node */
export const parentOf = (node) => PARENT.call(node);
/** @param {Node} node */
export const nextOf = (node) => NEXT.call(node);
/** A copy of the node's children, safe to change the node while going through. @param {Node} node */
export const childrenOf = (node) => [...CHILDREN.call(node)];

/** The document in the frame. */
export function noteDoc() {
  return noteFrame().contentDocument;
}

/** The body of the document in the frame. */
function frameBody() {
  const doc = noteDoc();
  return doc ? bodyOf(doc) : null;
}

/** True when a note is open that may be edited: not in the bin, not view-only, unlocked if encrypted. */
export function editable() {
  const n = state.current;
  return !!n && !n.recycle && n.perm !== 'ro' && (!n.encrypt || !!n.unlocked);
}

/**
 * The note body's HTML with every photo preview turned back into its placeholder.
 * @param {HTMLElement | null} [body]
 */
export function bodyHtml(body = frameBody()) {
  if (!body) return '';
  if (!body.querySelector('img[data-quill-src]')) return body.innerHTML;
  const copy = /** @type {HTMLElement} */ (body.cloneNode(true));
  for (const img of copy.querySelectorAll('img[data-quill-src]')) {
    img.setAttribute('src', img.getAttribute('data-quill-src') ?? '');
    img.removeAttribute('data-quill-src');
  }
  return copy.innerHTML;
}

/** The title as typed. */
export function typedTitle() {
  return titleInput().value;
}

/** @param {string} text */
export function setTypedTitle(text) {
  titleInput().value = text;
}
