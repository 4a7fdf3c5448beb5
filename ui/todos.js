// To-dos and their sub-tasks. Changes show at once and go to the NAS behind them;
// a refused change is reported and the list fetched again.
import { state, notify, hooks } from './state.js';
import { ns } from './rpc.js';
import { status } from './sync.js';
import { $, icon } from './dom.js';
import { persistIndex, refreshIndex } from './offline.js';

/** @typedef {import('./types.js').Todo} Todo */
/** @typedef {import('./types.js').SubTask} SubTask */

/** Ids of the to-dos shown expanded. @type {Set<string>} */
export const openTodos = new Set();

export const PRIORITIES = [[-1, 'No priority'], [100, 'Low'], [200, 'Medium'], [300, 'High']];
export const REMINDERS = [[-1, 'No reminder'], [0, 'At due time'], [1800, '30 min before'], [3600, '1 hr before'],
  [43200, '12 hr before'], [86400, '1 day before']];

/** A sub-task is being added (its field is read-only meanwhile), per to-do. */
const addingSub = new Set();
/**
 * The text of each to-do's "Add a sub-task" field, kept until the NAS has the sub-task:
 * any redraw (an autosave, a refresh) builds the field anew.
 * @type {Map<string, string>}
 */
const subText = new Map();
/** A to-do is being added. */
let addingTodo = false;

const titleOrder = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

/**
 * The list's order: open first, starred, higher priority, earlier due date (none last), title.
 * @param {Todo} a
 * @param {Todo} b
 */
export function todoOrder(a, b) {
  const due = (/** @type {Todo} */ t) => ((t.due_date ?? -1) > 0 ? /** @type {number} */ (t.due_date) : Infinity);
  return (+!!a.done - +!!b.done)
    || (+!!b.star - +!!a.star)
    || ((b.priority ?? 0) - (a.priority ?? 0))
    || (due(a) === due(b) ? 0 : due(a) < due(b) ? -1 : 1)
    || titleOrder.compare(a.title ?? '', b.title ?? '');
}

/**
 * Late: not done and the due time has passed; a due time of exactly local midnight
 * counts as the whole day.
 * @param {Todo} t
 * @param {number} [nowMs]
 */
export function isLate(t, nowMs = Date.now()) {
  if (t.done || !t.due_date || t.due_date <= 0) return false;
  const due = new Date(t.due_date * 1000);
  if (due.getHours() === 0 && due.getMinutes() === 0 && due.getSeconds() === 0) {
    const nextDay = new Date(due.getFullYear(), due.getMonth(), due.getDate() + 1);
    return nowMs >= nextDay.getTime();
  }
  return nowMs >= due.getTime();
}

/** Seconds as the value of a local date-and-time field. @param {number} s */
export function dueValue(s) {
  if (!s || s <= 0) return '';
  const d = new Date(s * 1000);
  const p = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

/** A date-and-time field's value as seconds of local time; a bare date is local midnight. @param {string} v */
export function dueSeconds(v) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?/.exec(v);
  if (!m) return -1;
  const d = new Date(+m[1], +m[2] - 1, +m[3], m[4] ? +m[4] : 0, m[5] ? +m[5] : 0);
  return Math.floor(d.getTime() / 1000);
}

/**
 * Applies a change at once and sends it.
 * @param {Todo | SubTask} t
 * @param {Record<string, any>} change
 * @param {boolean} [redraw]
 */
export async function todoSet(t, change, redraw = true) {
  Object.assign(t, change);
  if (redraw) notify('notes');
  try {
    await ns('Todo', 2, 'set', { object_id: [t.object_id], ...change }, true);
    persistIndex();
  } catch (e) {
    status(`Could not save the to-do: ${e}`);
    refreshIndex(true);
  }
}

/**
 * A select with the given choices; a stored value not among them shows the first.
 * @param {(string | number)[][]} choices
 * @param {number | undefined} value
 * @param {string} label
 */
function picker(choices, value, label) {
  const sel = document.createElement('select');
  sel.setAttribute('aria-label', label);
  for (const [v, text] of choices) {
    const o = document.createElement('option');
    o.value = String(v);
    o.textContent = String(text);
    sel.append(o);
  }
  sel.value = choices.some(([v]) => v === value) ? String(value) : String(choices[0][0]);
  return sel;
}

/**
 * A title field: a non-empty trimmed title is sent without a redraw; an empty one puts
 * the old title back; Enter leaves the field.
 * @param {Todo | SubTask} t
 * @param {string} label
 */
function titleField(t, label) {
  const input = document.createElement('input');
  input.className = 'todo-title';
  input.maxLength = 500;
  input.value = t.title ?? '';
  input.setAttribute('aria-label', label);
  input.addEventListener('change', () => {
    const title = input.value.trim();
    if (!title) input.value = t.title ?? '';
    else if (title !== t.title) todoSet(t, { title }, false);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      input.blur();
    }
  });
  return input;
}

/** @param {Todo | SubTask} t */
function doneBox(t) {
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = !!t.done;
  box.setAttribute('aria-label', `Done: ${t.title ?? ''}`);
  box.addEventListener('change', () => todoSet(t, { done: box.checked }));
  // The label around it is what a finger hits on a narrow screen.
  const hit = document.createElement('label');
  hit.className = 'todo-done';
  hit.append(box);
  return hit;
}

/**
 * The delete button of a done to-do or sub-task.
 * @param {Todo | SubTask} t
 * @param {Todo} [parent]  for a sub-task
 */
function deleteButton(t, parent) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'icon-btn todo-delete';
  b.title = 'Delete to-do';
  b.setAttribute('aria-label', 'Delete to-do');
  b.append(icon('trash'));
  b.addEventListener('click', async () => {
    b.disabled = true;
    try {
      await ns('Todo', 1, 'delete', { object_id: [t.object_id] }, true);
      if (parent) {
        parent.subs = (parent.subs ?? []).filter((s) => s.object_id !== t.object_id);
        parent.items = (parent.items ?? []).filter((id) => id !== t.object_id);
      } else {
        state.todos = state.todos.filter((x) => x.object_id !== t.object_id);
      }
      persistIndex();
      notify('notes');
    } catch (e) {
      b.disabled = false;
      status(`Could not delete the to-do: ${e}`);
    }
  });
  return b;
}

/** @param {Todo} t */
function subTaskLines(t) {
  const subs = [...(t.subs ?? [])].sort((a, b) => +!!a.done - +!!b.done);
  const lines = subs.map((s) => {
    const line = document.createElement('div');
    line.className = 'todo-sub' + (s.done ? ' done' : '');
    line.append(doneBox(s), titleField(s, 'Sub-task'));
    if (s.done) line.append(deleteButton(s, t));
    return line;
  });
  const id = t.object_id;
  const add = document.createElement('input');
  add.className = 'todo-sub-add';
  add.maxLength = 500;
  add.placeholder = 'Add a sub-task';
  add.setAttribute('aria-label', 'Add a sub-task');
  add.value = subText.get(id) ?? '';
  add.readOnly = addingSub.has(id);
  // The field on screen now: a redraw while the sub-task was on its way replaced this one.
  const shown = () => /** @type {HTMLInputElement | null} */ (
    document.querySelector(`[data-todo="${CSS.escape(id)}"] .todo-sub-add`)) ?? add;
  add.addEventListener('input', () => {
    if (add.value) subText.set(id, add.value);
    else subText.delete(id);
  });
  add.addEventListener('keydown', async (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const title = add.value.trim();
    if (!title || addingSub.has(id)) return;
    addingSub.add(id);
    subText.set(id, add.value);
    add.readOnly = true;
    try {
      const rec = await ns('Todo', 2, 'create', { title, parent_id: id }, true);
      t.subs = [...(t.subs ?? []), { object_id: rec.object_id, parent_id: id, title: rec.title ?? title, done: !!rec.done }];
      t.items = [...(t.items ?? []), rec.object_id];
      addingSub.delete(id);
      subText.delete(id);
      persistIndex();
      notify('notes');
      shown().focus();
    } catch (err) {
      status(`Could not add the sub-task: ${err}`);
    } finally {
      addingSub.delete(id);
      shown().readOnly = false;
    }
  });
  return [...lines, add];
}

/**
 * One to-do row.
 * @param {Todo} t
 */
function todoRow(t) {
  const row = document.createElement('div');
  row.className = 'todo' + (t.done ? ' done' : '');
  row.dataset.todo = t.object_id;
  if ([100, 200, 300].includes(t.priority ?? -1)) row.dataset.priority = String(t.priority);
  row.setAttribute('role', 'listitem');

  const top = document.createElement('div');
  top.className = 'todo-top';
  const star = document.createElement('button');
  star.type = 'button';
  star.className = 'icon-btn todo-star';
  star.title = 'Important';
  star.setAttribute('aria-label', 'Important');
  star.setAttribute('aria-pressed', String(!!t.star));
  star.append(icon(t.star ? 'star' : 'star-o'));
  star.addEventListener('click', () => todoSet(t, { star: !t.star }));
  top.append(doneBox(t), titleField(t, t.title ?? 'To-do'), star);
  if (t.done) top.append(deleteButton(t));

  const details = document.createElement('div');
  details.className = 'todo-details';
  const expand = document.createElement('button');
  expand.type = 'button';
  expand.className = 'todo-expand';
  const open = openTodos.has(t.object_id);
  expand.setAttribute('aria-expanded', String(open));
  const subs = t.subs ?? [];
  expand.append('Notes and sub-tasks', icon('chevron-down'));
  if (subs.length) expand.append(` ${subs.filter((s) => s.done).length}/${subs.length}`);
  expand.addEventListener('click', () => {
    if (openTodos.has(t.object_id)) openTodos.delete(t.object_id);
    else openTodos.add(t.object_id);
    notify('notes');
  });

  const due = document.createElement('input');
  due.type = 'datetime-local';
  due.className = 'todo-due' + (isLate(t) ? ' late' : '');
  due.setAttribute('aria-label', 'Due');
  due.value = dueValue(t.due_date ?? -1);
  due.addEventListener('change', () => {
    if (!due.value) todoSet(t, { due_date: -1, reminder_offset: -1 });
    else todoSet(t, { due_date: dueSeconds(due.value) });
  });

  const prio = picker(PRIORITIES, t.priority, 'Priority');
  prio.addEventListener('change', () => todoSet(t, { priority: Number(prio.value) }));
  const remind = picker(REMINDERS, t.reminder_offset, 'Reminder');
  const hasDue = (t.due_date ?? -1) > 0;
  remind.disabled = !hasDue;
  remind.title = hasDue ? 'Your NAS sends the reminder' : 'Set a due date first';
  remind.addEventListener('change', () => todoSet(t, { reminder_offset: Number(remind.value) }));
  details.append(expand, due, prio, remind);

  const note = t.note_id ? state.notes.find((n) => n.object_id === t.note_id) : undefined;
  if (note) {
    const link = document.createElement('button');
    link.type = 'button';
    link.className = 'todo-note link-like';
    link.append(icon('notes'), note.title || 'Untitled');
    link.addEventListener('click', () => hooks.openNote(note));
    details.append(link);
  }
  row.append(top, details);

  if (open) {
    const more = document.createElement('div');
    more.className = 'todo-more';
    const comment = document.createElement('textarea');
    comment.rows = 2;
    comment.maxLength = 4000;
    comment.placeholder = 'Notes';
    comment.setAttribute('aria-label', 'Notes');
    comment.value = t.comment ?? '';
    comment.addEventListener('change', () => todoSet(t, { comment: comment.value }, false));
    more.append(comment, ...subTaskLines(t));
    row.append(more);
  }
  return row;
}

/** The rows of the to-do view, in the list's order. */
export function todoRows() {
  const list = [...state.todos].sort(todoOrder);
  if (list.length === 0) {
    const hint = document.createElement('p');
    hint.className = 'empty-list';
    hint.textContent = 'No to-dos yet. Type one above and press Return.';
    return [hint];
  }
  return list.map(todoRow);
}

/** The number of to-dos not done (the left column's count). */
export function openTodoCount() {
  return state.todos.filter((t) => !t.done).length;
}

/** Adds a to-do from the "Add a to-do" field. */
export async function addTodo() {
  const input = /** @type {HTMLInputElement} */ ($('todo-add'));
  const title = input.value.trim();
  if (!title || addingTodo) return;
  addingTodo = true;
  input.readOnly = true;
  try {
    const rec = await ns('Todo', 2, 'create', { title }, true);
    if (rec && !state.todos.some((t) => t.object_id === rec.object_id)) state.todos.push(rec);
    input.value = '';
    persistIndex();
    notify('notes');
  } catch (e) {
    status(`Could not add the to-do: ${e}`);
  } finally {
    addingTodo = false;
    input.readOnly = false;
  }
}

let wired = false;

/** Hooks up the "Add a to-do" field. */
export function wireTodos() {
  if (wired) return;
  wired = true;
  $('todo-form').addEventListener('submit', (e) => {
    e.preventDefault();
    addTodo();
  });
}
