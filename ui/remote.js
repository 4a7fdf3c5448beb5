// Images on other hosts in a note. Fetching them would tell those hosts who
// opened which note and when (a tracking pixel in a shared note), so the note
// and history frames carry a policy that loads only what the program hands
// them itself (photo previews come as data addresses). Remote images load for
// the open note when the person asks, or always when Settings says so.
import { pref } from './prefs.js';

/**
 * The frame document's policy, first in its head: nothing from the network
 * unless `remote`, and then images only. Styles and fonts stay inline.
 * @param {boolean} remote
 */
export function contentPolicy(remote) {
  const images = remote ? 'data: blob: http: https:' : 'data: blob:';
  return `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src ${images}; media-src data: blob:; style-src 'unsafe-inline'; font-src data:">`
    + '<meta http-equiv="x-dns-prefetch-control" content="off">';
}

/**
 * A note's HTML without the elements that reach other hosts past the content
 * policy: <link> (preconnect opens a connection the policy does not govern) and
 * <meta> (a refresh, a Link header). Text without either is given back as it is.
 * @param {string} html
 */
export function withoutHints(html) {
  if (!/<(link|meta)\b/i.test(html)) return html;
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
  for (const el of doc.querySelectorAll('link, meta')) el.remove();
  return doc.body.innerHTML;
}

/** The setting "Always load remote images in notes". */
export const remoteAlways = () => pref('remoteImages') === '1';

// A note's elements can shadow an element's or document's own properties
// (<form> with an <input name="getAttribute">): use the standard accessors.
const getAttr = Element.prototype.getAttribute;
const attrNames = Element.prototype.getAttributeNames;
const localName = /** @type {(this: Element) => string} */ (Object.getOwnPropertyDescriptor(Element.prototype, 'localName')?.get);
const textOf = /** @type {(this: Node) => string | null} */ (Object.getOwnPropertyDescriptor(Node.prototype, 'textContent')?.get);
const all = Document.prototype.querySelectorAll;

/** Attributes whose address an element loads as an image. */
const IMAGE_ATTRS = new Set(['src', 'srcset', 'poster', 'background', 'href', 'xlink:href']);
/** Elements whose `href` is an image rather than a link. */
const IMAGE_HREF = new Set(['image', 'feimage']);
const CSS_URL = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\)/gi;

/**
 * Whether an address, as written in the note, is on a host other than the interface's.
 * @param {string} raw
 */
export function isRemote(raw) {
  const text = raw.trim();
  if (!text) return false;
  let url;
  try {
    url = new URL(text, document.baseURI);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  return url.origin !== location.origin;
}

/** @param {string} css */
function cssRefersToRemote(css) {
  for (const m of css.matchAll(CSS_URL)) if (isRemote(m[1] ?? m[2] ?? m[3] ?? '')) return true;
  return false;
}

/**
 * Whether the note in this document shows an image from another host: image
 * sources and source sets, posters, background attributes and style addresses.
 * @param {Document} doc
 */
export function refersToRemote(doc) {
  for (const el of all.call(doc, 'body *')) {
    const name = localName.call(el);
    if (name === 'style') {
      if (cssRefersToRemote(textOf.call(el) ?? '')) return true;
      continue;
    }
    for (const attr of attrNames.call(el)) {
      const key = attr.toLowerCase();
      const value = getAttr.call(el, attr) ?? '';
      if (key === 'style') {
        if (cssRefersToRemote(value)) return true;
        continue;
      }
      if (!IMAGE_ATTRS.has(key)) continue;
      if ((key === 'href' || key === 'xlink:href') && !IMAGE_HREF.has(name.toLowerCase())) continue;
      const addresses = key === 'srcset' ? value.split(',').map((s) => s.trim().split(/\s+/)[0] ?? '') : [value];
      if (addresses.some(isRemote)) return true;
    }
  }
  return false;
}
