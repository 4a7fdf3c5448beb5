// The three columns: their widths, the handles that resize them, and the
// narrow one-pane form.
import { $ } from './dom.js';
import { pref, setPref } from './prefs.js';

const MIN_WIDTH = 150;
const MAX_SHARE = 0.45;

/**
 * On narrow screens only one pane shows: the views, the note list or the note.
 * @param {'books' | 'notes' | 'note'} name
 */
export function pane(name) {
  $('app').dataset.pane = name;
}

/**
 * A column width for a pointer at `x`, for a column whose left edge is at `left`.
 * @param {number} x
 * @param {number} left
 * @param {number} windowWidth
 */
export function clampWidth(x, left, windowWidth) {
  const max = Math.floor(windowWidth * MAX_SHARE);
  return Math.max(MIN_WIDTH, Math.min(max, Math.round(x - left)));
}

/** Applies the stored column widths and makes the handles work; once, at start. */
export function wireColumns() {
  const app = $('app');
  for (const handle of /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll('.col-handle'))) {
    const col = /** @type {'side' | 'list'} */ (handle.dataset.col);
    const key = `col-${col}`;
    const variable = `--w-${col}`;
    const stored = pref(key);
    if (stored) app.style.setProperty(variable, stored);
    const column = /** @type {HTMLElement} */ (handle.parentElement);

    handle.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      handle.setPointerCapture(e.pointerId);
      handle.classList.add('dragging');
      const left = column.getBoundingClientRect().left;
      /** @param {PointerEvent} m */
      const move = (m) => {
        app.style.setProperty(variable, `${clampWidth(m.clientX, left, window.innerWidth)}px`);
      };
      const up = () => {
        handle.classList.remove('dragging');
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
        handle.removeEventListener('pointercancel', up);
        const value = app.style.getPropertyValue(variable).trim();
        if (value) setPref(key, value);
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
      handle.addEventListener('pointercancel', up);
    });
    handle.addEventListener('dblclick', () => {
      app.style.removeProperty(variable);
      setPref(key, null);
    });
  }
  $('back-books').addEventListener('click', () => pane('books'));
}
