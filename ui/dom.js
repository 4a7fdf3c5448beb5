// Small DOM helpers used everywhere.

const SVG = 'http://www.w3.org/2000/svg';

/**
 * The element with this id. Callers name ids that the interface document holds.
 * @template {HTMLElement} [T=HTMLElement]
 * @param {string} id
 * @returns {T}
 */
export function $(id) {
  const el = document.getElementById(id);
  if (!el) throw new Error(`No element #${id}`);
  return /** @type {T} */ (/** @type {unknown} */ (el));
}

/**
 * An inline icon from the document's sprite (symbol "i-" + name).
 * @param {string} name
 * @returns {SVGSVGElement}
 */
export function icon(name) {
  const svg = /** @type {SVGSVGElement} */ (document.createElementNS(SVG, 'svg'));
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG, 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

/**
 * A plain button; pressing it moves the class `active` from its siblings to it, then runs `action`.
 * @param {string | Node | (string | Node)[]} content
 * @param {(this: HTMLButtonElement, e: MouseEvent) => void} action
 * @returns {HTMLButtonElement}
 */
export function button(content, action) {
  const b = document.createElement('button');
  b.type = 'button';
  if (Array.isArray(content)) b.append(...content);
  else b.append(content);
  b.addEventListener('click', (e) => {
    for (const sib of b.parentElement?.children ?? []) sib.classList.remove('active');
    b.classList.add('active');
    action.call(b, e);
  });
  return b;
}

/** True on a touch screen. */
export const coarse = () => matchMedia('(pointer: coarse)').matches;

/**
 * Opens a dialog with no answer yet, so an answer from its previous opening never counts again.
 * On a touch screen a dialog without an autofocus field takes the focus, so no keyboard pops up.
 * @param {HTMLDialogElement} dialog
 */
export function openDialog(dialog) {
  dialog.returnValue = '';
  // Nothing opens over the app lock but its own reset: the rest waits until it is down.
  if (document.documentElement.classList.contains('app-locked') && !dialog.hasAttribute('data-over-lock')) {
    afterLock.add(dialog);
    return;
  }
  if (!dialog.open) dialog.showModal();
  if (coarse() && !dialog.querySelector('[autofocus]')) {
    const active = document.activeElement;
    if (active instanceof HTMLElement && dialog.contains(active)) active.blur();
    if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
    dialog.focus();
  }
}

/** Dialogs asked for while the app lock was up, in order. @type {Set<HTMLDialogElement>} */
const afterLock = new Set();

/** Opens the dialogs asked for while the app lock was up (it is down now). */
export function openHeldDialogs() {
  const held = [...afterLock];
  afterLock.clear();
  for (const dialog of held) openDialog(dialog);
}

/**
 * Closes every open dialog (the lock screen and screen switches use it).
 */
export function closeDialogs() {
  for (const d of document.querySelectorAll('dialog[open]')) /** @type {HTMLDialogElement} */ (d).close();
}

/**
 * Shows or hides an element.
 * @param {Element} el
 * @param {boolean} on
 */
export function show(el, on) {
  /** @type {HTMLElement} */ (el).hidden = !on;
}

/**
 * "{n} word{s}".
 * @param {number} n
 * @param {string} word
 */
export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}
