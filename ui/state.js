// The interface-wide state: one object, one instance per window. Modules read
// and write its fields directly; state only one module needs stays in that module.
/** @typedef {import('./types.js').Account} Account */
/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').OpenNote} OpenNote */
/** @typedef {import('./types.js').Notebook} Notebook */
/** @typedef {import('./types.js').Tag} Tag */
/** @typedef {import('./types.js').Todo} Todo */

export const state = {
  // Where commands go: the demo, "This device", or the native side. Never both true.
  demoOn: false,
  localOn: false,

  /** The account in use; null while the sign-in screen shows. @type {Account | null} */
  account: null,
  /** The saved account list, as accounts_load returned it plus sign-ins since. @type {Account[]} */
  savedAccounts: [],
  /** Sign-in attempt counter, sent as `ticket`; an older attempt's reply does nothing. */
  attempt: 0,
  /** Settles when the sign-in for the account on screen has finished. @type {Promise<void>} */
  ready: Promise.resolve(),
  /** The one silent re-sign-in in flight. @type {Promise<any> | null} */
  relogin: null,
  /** Raised when a write starts and again when it ends; a list fetched across a change of it is stale. */
  writes: 0,

  online: false,
  /** Why syncing stopped; empty when the last sync worked. */
  syncError: '',
  /** When the last list fetch or note save worked (ms); 0 if none. */
  lastSync: 0,

  /** The account being fixed through "Sign in again". @type {Account | null} */
  reconnecting: null,
  /** The previous account while a switch runs; cache writes for it are dropped. @type {Account | null} */
  leaving: null,
  /** A sign-in from the form is running. */
  formBusy: false,

  // The notes on screen (filled from the NAS, the offline copy, the demo or this device).
  /** Every listed note, the recycle bin's included, plus pending ones. @type {Note[]} */
  notes: [],
  /** @type {Notebook[]} */
  books: [],
  /** The default notebook's id. @type {string | null} */
  presetBook: null,
  /** Ids of the notes with a shortcut. @type {Set<string>} */
  favorites: new Set(),
  /** Sorted by title. @type {Tag[]} */
  tags: [],
  /** @type {Todo[]} */
  todos: [],
  /** The selected view: "all", "fav", "todo", "files", "archive", "bin", "shared", "book:{id}" or "tag:{title}". */
  navKey: 'all',
  /** The predicate of the selected view. @type {(n: Note) => boolean} */
  filter: () => false,
  /** The selected notebook's id, or null. @type {string | null} */
  currentBook: null,
  /** The notes in the middle column, in display order. @type {Note[]} */
  shownNotes: [],
  /** Ids matching the search box, or null when not searching. @type {Set<string> | null} */
  searchIds: null,

  /** The open note. @type {OpenNote | null} */
  current: null,
  /** Raised each time a note is opened; a reply for an earlier opening is dropped. */
  noteRun: 0,
  /** Ids of notes with an unsent draft, in the order they were made. @type {Set<string>} */
  unsent: new Set(),
  /** A save is sending. */
  saving: false,
  /** Every save and upload is chained on this. @type {Promise<any>} */
  saveChain: Promise.resolve(),
};

// ---- up the layers -----------------------------------------------------------
// A module imports only the layers below its own (see README.md). A view learns
// of a change by subscribing here when its module loads, and a module lower down
// tells of it with notify(); subscribers run at once, in the order they came.

/**
 * The changes told, each with what its subscribers are given.
 * @typedef {object} Topics
 * @property {[]} notes     the note list or a note in it changed: redraw the list
 * @property {[]} nav       notebooks, tags or counts changed: redraw the left column
 * @property {[]} settings  the Settings window opened: fill in its sections
 * @property {[]} conflict  a save met a newer version: ask the person (the refused edit is saving's pendingConflict)
 * @property {['leaving' | 'kept' | 'closed', boolean]} openNote  the open note's life changed (opennote.js): the
 *   editor takes typing away from a note being left, gives it back, or empties the column (with the hint when true)
 * @property {[]} lock      the app lock came down: close what it must hide (unlocked encrypted notes)
 */

/** @type {{ [K in keyof Topics]?: ((...args: Topics[K]) => void)[] }} */
const subscribers = {};

/**
 * Calls `fn` each time `topic` is told.
 * @template {keyof Topics} K
 * @param {K} topic @param {(...args: Topics[K]) => void} fn
 */
export function subscribe(topic, fn) {
  const list = /** @type {((...args: Topics[K]) => void)[]} */ (subscribers[topic] ??= []);
  list.push(fn);
}

/**
 * Tells every subscriber of `topic`.
 * @template {keyof Topics} K
 * @param {K} topic @param {Topics[K]} args
 */
export function notify(topic, ...args) {
  for (const fn of /** @type {((...args: Topics[K]) => void)[]} */ (subscribers[topic] ?? [])) fn(...args);
}

/**
 * What a view does when a module below it asks: the view puts its function in
 * when its module loads. Until then each does nothing.
 */
export const hooks = {
  /** Opens a note in the editor (editor.js). @type {(entry: Note) => Promise<void>} */
  openNote: async () => {},
  /** Loads the note frame with HTML; resolves once loaded (editor.js). @type {(html: string, edit: boolean) => Promise<void>} */
  frame: async () => {},
  /** Hides the open note's bar and tools (editor.js). @type {() => void} */
  hideNoteUi: () => {},
  /** Shows an error and the raw data behind it in the note column (editor.js). @type {(what: string, data: unknown) => void} */
  showRaw: () => {},
  /** Shows an opened note's body (editor.js). @type {(n: OpenNote, html: string, draftApplied: boolean) => Promise<void>} */
  showBody: async () => {},
  /** Picks a view in the left column (list.js). @type {(key: string, fromPerson?: boolean) => void} */
  selectNav: () => {},
  /** Ends the search: the box, the status line, the full-text request still waiting (search.js). */
  endSearch: () => {},
  /** Shows the media button for the open note (media.js). @type {(n: OpenNote) => void} */
  mediaButton: () => {},
  /** Opens the media panel (media.js). @type {(n: OpenNote) => void} */
  showMedia: () => {},
  /** Attaches files dropped on the note frame at a point of it (media.js). @type {(files: FileList, at?: {x: number, y: number}) => void} */
  onDropFiles: () => {},
  /** True while the conflict dialog waits for the person (conflict.js). */
  conflictOpen: () => false,
  /** True when the open note has an edit not yet kept (saving.js). */
  changed: () => false,
  /** Sends the unsent edits (saving.js). @type {() => void} */
  sendDrafts: () => {},
  /** Signs in to a saved account (signin.js). @type {(acct: Account) => void} */
  signIn: () => {},
  /** Shows the sign-in screen (signin.js). @type {(prefill?: Account, message?: string) => void} */
  showLogin: () => {},
  /** Loads and wires the note modules once an account is open (signin.js). @type {() => Promise<{refreshIndex: (force?: boolean) => unknown}>} */
  notes: async () => ({ refreshIndex: () => {} }),
};
