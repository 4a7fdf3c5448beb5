// Dropdowns of our own in place of the system's select pickers. The select
// element stays in the document, hidden, and remains the source of truth: code
// reads and sets its value and listens for its change event as usual.
import { icon } from './dom.js';

const GAP = 4;
const EDGE = 8;
const ROOM = 12;
const MIN_MENU = 180;
const FLIP_BELOW = 260;

/** @type {WeakMap<HTMLSelectElement, HTMLButtonElement>} */
const buttons = new WeakMap();

/** @type {{ menu: HTMLElement, select: HTMLSelectElement, button: HTMLButtonElement, off: () => void } | null} */
let open = null;

const valueProp = /** @type {PropertyDescriptor} */ (Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value'));
const indexProp = /** @type {PropertyDescriptor} */ (Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'selectedIndex'));

/**
 * Installs the custom dropdowns on every select under `root`, now and whenever one is added.
 * @param {ParentNode} [root]
 */
export function customSelects(root = document) {
  for (const sel of root.querySelectorAll('select')) install(sel);
  const watched = root instanceof Document ? root.documentElement : /** @type {Node} */ (root);
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node instanceof HTMLSelectElement) install(node);
        else if (node instanceof Element) for (const sel of node.querySelectorAll('select')) install(sel);
      }
    }
  }).observe(watched, { childList: true, subtree: true });
}

/** @param {HTMLSelectElement} sel */
function nameOf(sel) {
  const own = sel.getAttribute('aria-label') ?? sel.getAttribute('label');
  if (own) return own;
  const lab = sel.closest('label');
  if (!lab) return '';
  const copy = /** @type {HTMLElement} */ (lab.cloneNode(true));
  for (const el of copy.querySelectorAll('select, button')) el.remove();
  return (copy.textContent ?? '').replace(/\s+/g, ' ').trim();
}

/** @param {HTMLSelectElement} sel */
function install(sel) {
  if (buttons.has(sel) || sel.multiple) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'select-btn';
  const text = document.createElement('span');
  text.className = 'select-text';
  btn.append(text, icon('caret-down'));
  sel.after(btn);
  sel.classList.add('select-native');
  sel.tabIndex = -1;
  sel.setAttribute('aria-hidden', 'true');
  buttons.set(sel, btn);

  const sync = () => {
    const chosen = sel.selectedOptions[0];
    text.textContent = chosen ? chosen.text : '';
    btn.hidden = sel.hidden;
    btn.disabled = sel.disabled;
    if (sel.title) btn.title = sel.title;
    else btn.removeAttribute('title');
    const name = nameOf(sel);
    btn.setAttribute('aria-label', name ? `${name}: ${text.textContent}` : text.textContent);
    if ((sel.hidden || sel.disabled) && open?.select === sel) closeMenu(false);
  };

  // Setting the value or the selected index from code redraws the button at once.
  Object.defineProperty(sel, 'value', {
    configurable: true,
    get() { return valueProp.get?.call(sel); },
    set(v) { valueProp.set?.call(sel, v); sync(); },
  });
  Object.defineProperty(sel, 'selectedIndex', {
    configurable: true,
    get() { return indexProp.get?.call(sel); },
    set(v) { indexProp.set?.call(sel, v); sync(); },
  });
  new MutationObserver(sync).observe(sel, { attributes: true, childList: true, subtree: true, characterData: true });
  sel.addEventListener('change', sync);

  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    e.preventDefault();
    if (open?.select === sel) closeMenu(true);
    else openMenu(sel, btn);
  });
  btn.addEventListener('keydown', (e) => {
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && open?.select !== sel) {
      e.preventDefault();
      openMenu(sel, btn);
    }
  });
  sync();
}

/**
 * @param {HTMLSelectElement} sel
 * @param {HTMLButtonElement} btn
 */
function openMenu(sel, btn) {
  closeMenu(false);
  const menu = document.createElement('div');
  menu.className = 'select-menu';
  menu.setAttribute('role', 'listbox');
  const name = nameOf(sel);
  if (name) menu.setAttribute('aria-label', name);
  /** @type {HTMLButtonElement[]} */
  const items = [];
  for (const opt of sel.options) {
    if (opt.hidden) continue;
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'select-item';
    item.setAttribute('role', 'option');
    item.dataset.value = opt.value;
    item.disabled = opt.disabled;
    const mark = icon('check');
    mark.classList.add('select-check');
    const label = document.createElement('span');
    label.textContent = opt.text;
    item.append(mark, label);
    if (opt.selected) {
      item.classList.add('selected');
      item.setAttribute('aria-selected', 'true');
    }
    item.addEventListener('click', (e) => {
      e.stopPropagation();
      e.preventDefault();
      choose(sel, opt.value);
    });
    items.push(item);
    menu.append(item);
  }
  (sel.closest('dialog') ?? document.body).append(menu);

  // Placement: below the button when there is room, else above if there is more room there.
  const r = btn.getBoundingClientRect();
  const width = Math.max(r.width, MIN_MENU);
  menu.style.minWidth = `${width}px`;
  const realWidth = Math.max(width, menu.offsetWidth);
  menu.style.left = `${Math.max(EDGE, Math.min(r.left, window.innerWidth - realWidth - EDGE))}px`;
  const full = menu.scrollHeight;
  const below = window.innerHeight - r.bottom - ROOM;
  const above = r.top - ROOM;
  if (below < Math.min(full, FLIP_BELOW) && above > below) {
    menu.classList.add('up');
    menu.style.bottom = `${window.innerHeight - r.top + GAP}px`;
    menu.style.maxHeight = `${above}px`;
  } else {
    menu.style.top = `${r.bottom + GAP}px`;
    menu.style.maxHeight = `${below}px`;
  }

  const first = items.find((i) => i.classList.contains('selected') && !i.disabled) ?? items.find((i) => !i.disabled);
  first?.focus();
  first?.scrollIntoView({ block: 'nearest' });

  /** @param {KeyboardEvent} e */
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu(true);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      const enabled = items.filter((i) => !i.disabled);
      const at = enabled.indexOf(/** @type {HTMLButtonElement} */ (document.activeElement));
      const next = enabled[e.key === 'ArrowDown' ? Math.min(at + 1, enabled.length - 1) : Math.max(at - 1, 0)];
      next?.focus();
      next?.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Tab') {
      closeMenu(false);
    }
  };
  /** @param {PointerEvent} e */
  const onPress = (e) => {
    const t = /** @type {Node} */ (e.target);
    if (!menu.contains(t) && !btn.contains(t)) closeMenu(false);
  };
  const onResize = () => closeMenu(false);
  /** @param {Event} e */
  const onScroll = (e) => {
    if (!menu.contains(/** @type {Node} */ (e.target))) closeMenu(false);
  };
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPress, true);
  window.addEventListener('resize', onResize);
  document.addEventListener('scroll', onScroll, true);
  btn.setAttribute('aria-expanded', 'true');
  open = {
    menu, select: sel, button: btn,
    off: () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('resize', onResize);
      document.removeEventListener('scroll', onScroll, true);
    },
  };
}

/** @param {boolean} refocus */
function closeMenu(refocus) {
  if (!open) return;
  const { menu, button, off } = open;
  open = null;
  off();
  menu.remove();
  button.setAttribute('aria-expanded', 'false');
  if (refocus) button.focus();
}

/**
 * @param {HTMLSelectElement} sel
 * @param {string} value
 */
function choose(sel, value) {
  closeMenu(true);
  if (sel.value === value) return;
  sel.value = value;
  sel.dispatchEvent(new Event('input', { bubbles: true }));
  sel.dispatchEvent(new Event('change', { bubbles: true }));
}
