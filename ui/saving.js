// When and how an edit reaches the NAS. Every edit of an unencrypted note is
// first kept as an unsent draft in the account's encrypted copy and stays there
// until the NAS has it; saves run one at a time on one chain and carry the
// conflict check, so a save on an out-of-date version becomes a choice instead
// of an overwrite. A note made with ＋ exists only here until its first save.

import { state, notify, hooks } from './state.js';
import { invoke, ns, SESSION_GONE, SWITCHED } from './rpc.js';
import { status, synced, NETWORK_DOWN } from './sync.js';
import { cachePut, readCache, cacheNote, flushIndex, persistIndex, refreshIndex } from './offline.js';
import { editable, bodyHtml, bodyOf, typedTitle, setTypedTitle } from './notedoc.js';
import { restartTimers, stopDraftTimer, stopSaveTimer, stopTimers, beginLeaving, stayOpen, closeOpenNote } from './opennote.js';

/** @typedef {import('./types.js').Note} Note */
/** @typedef {import('./types.js').OpenNote} OpenNote */
/** @typedef {import('./types.js').Draft} Draft */

/** A save starts this long after the last keystroke. */
export const SAVE_DELAY = 1500;
/** The edit is kept as a draft this long after the last keystroke. */
export const DRAFT_DELAY = 300;
/** Leaving a note waits at most this long for its save. */
export const LEAVE_WAIT = 1000;

/** Note id → "{title}\n{content}" of the last draft stored. @type {Map<string, string>} */
const draftSig = new Map();
/** Pending note id → its one creation in flight. @type {Map<string, Promise<{object_id: string, ver: string}>>} */
const creatingIds = new Map();
/** The one run of sendDrafts, and the sign-in it runs under. @type {Promise<void> | null} */
let draftRun = null;
/** @type {Promise<void> | null} */
let draftRunReady = null;

const errText = (/** @type {unknown} */ e) => (e instanceof Error ? e.message : String(e));
const sig = (/** @type {string} */ title, /** @type {string} */ content) => `${title}\n${content}`;
const tidy = (/** @type {string} */ title) => title.trim() || 'Untitled';
const nowSeconds = () => Math.floor(Date.now() / 1000);
const COMMIT = () => ({ device: 'desktop' });
const CREATE_COMMIT = () => ({ device: 'desktop', listable: false });

const BLOCKS = 'p,div,br,li,tr,h1,h2,h3,h4,h5,h6,blockquote,pre,hr,dt,dd,section,article,header,footer,table';

/**
 * The preview text of a note body: its text as read, trimmed, first 200 characters.
 * The body is parsed into a document that is never shown: nothing in it loads or runs.
 * @param {string} html
 */
export function briefOf(html) {
  const doc = new DOMParser().parseFromString(String(html ?? ''), 'text/html');
  // Blocks and line breaks read as spaces, as they do on screen.
  // (Through the standard accessor: a note may name an element "body".)
  const body = bodyOf(doc);
  if (!body) return '';
  for (const el of body.querySelectorAll(BLOCKS)) el.after(new Text(' '));
  for (const el of body.querySelectorAll('script,style,template')) el.remove();
  return (body.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 200);
}

/** True when the open note is editable, on screen, and its body or title differ from what was shown or saved. */
export function changed() {
  const n = state.current;
  if (!n || n.shownHtml === undefined || !editable()) return false;
  return bodyHtml() !== n.shownHtml || typedTitle() !== n.shownTitle;
}

/** Every keystroke in the body and every change of the title: restart the draft and save timers. */
export function touch() {
  if (!editable()) return;
  status('Editing…');
  const saveIt = () => { if (changed()) save(); };
  // "This device" keeps no draft: its store is its only copy, so its save comes when a draft would.
  restartTimers(state.localOn ? saveIt : () => { keepDraft(); }, DRAFT_DELAY, saveIt, SAVE_DELAY);
}

/** Rewrites "drafts" from `unsent`. */
function listUnsent() {
  return cachePut('drafts', JSON.stringify([...state.unsent]));
}

/** @param {string} id */
function dropDraft(id) {
  draftSig.delete(id);
  if (state.unsent.delete(id)) listUnsent();
}

/** @param {string} id */
const rowOf = (id) => state.notes.find((n) => n.object_id === id);

/**
 * Keeps the open note's edit as an unsent draft in the account's copy.
 * Encrypted notes never have one: their text is never stored unencrypted.
 */
export async function keepDraft() {
  stopDraftTimer();
  const n = state.current;
  if (!n || n.encrypt || !changed()) return;
  const id = n.object_id;
  const title = tidy(typedTitle());
  const content = bodyHtml();
  /** @type {Draft} */
  const draft = { id, ver: n.ver, title, content, parent_id: n.parent_id };
  draftSig.set(id, sig(title, content));
  const isNew = !state.unsent.has(id);
  state.unsent.add(id);
  const row = rowOf(id);
  if (row) {
    row.title = title;
    row.brief = briefOf(content);
    row.mtime = nowSeconds();
    notify('notes');
  }
  // The draft itself first: "drafts" never names an id whose draft is not written yet.
  await cachePut('draft:' + id, JSON.stringify(draft));
  if (isNew) await Promise.all([listUnsent(), flushIndex()]);
}

/**
 * Queues a save of the open note on the one save chain. Resolves true when
 * saved, when there was nothing to save, or when the edit is kept as a draft
 * to be sent later; false when the person must stay on the note.
 * @returns {Promise<boolean>}
 */
export function save() {
  // The draft timer keeps running: if this save never answers, the edit is still kept.
  stopSaveTimer();
  /** @type {Promise<boolean>} */
  const run = state.saveChain.then(() => (changed() ? saveNow() : true)).catch(() => false);
  state.saveChain = run;
  return run;
}

/**
 * The save itself; only ever run through save().
 * @returns {Promise<boolean>}
 */
export async function saveNow() {
  const note = state.current;
  if (!note || note.shownHtml === undefined || !editable()) return true;
  if (hooks.conflictOpen()) return false;
  let id = note.object_id;
  const body = bodyHtml();
  const typed = typedTitle();
  const title = tidy(typed);
  const brief = note.encrypt ? '' : briefOf(body);
  status('Saving…');
  state.saving = true;
  try {
    if (note.pending) id = (await createPending(id, title, note.parent_id, note)).object_id;
    /** @type {Record<string, any>} */
    const params = {
      object_id: id,
      title,
      content: body,
      brief,
    };
    if (note.encrypt) params.content = await encryptHtml(body, note.password ?? '');
    if (!note.encrypt && note.tag?.length) params.tag = note.tag;
    params.commit_msg = COMMIT();
    params.ver = note.ver;
    params.check_conflict = true;
    if (note.encrypt) {
      note.token = await noteToken(id, note.password ?? '');
      params.token = note.token;
    }
    let res;
    try {
      res = await ns('Note', 3, 'set', params, true);
    } catch (e) {
      if (note.encrypt || !errText(e).includes('1064')) throw e;
      // Only the version may be out of date: the NAS still has the text this edit started from.
      // When that text is not known (a draft put over a version fetched later), the person decides.
      if (note.baseUnknown) throw e;
      const fresh = await ns('Note', 3, 'get', { object_id: id }).catch(() => null);
      if (!fresh || fresh.content !== note.content || fresh.title !== note.title) throw e;
      res = await ns('Note', 3, 'set', { ...params, ver: fresh.ver }, true);
    }
    note.ver = res?.data?.[0]?.ver ?? note.ver;
    delete note.baseUnknown;
    const open = state.current === note;
    if (open && typedTitle() === typed) {
      setTypedTitle(title);
      note.shownTitle = title;
    } else {
      note.shownTitle = typed;
    }
    note.shownHtml = body;
    note.content = params.content;
    note.title = title;
    const row = rowOf(id);
    if (row) Object.assign(row, { title, brief, ver: note.ver, mtime: nowSeconds() });
    cacheNote(note);
    await settleDraft(note, id, title, body, typed);
    notify('notes');
    synced();
    status('Saved');
    return true;
  } catch (e) {
    const err = errText(e);
    if (err.includes('1064')) {
      if (!note.encrypt) {
        setPendingConflict(await latestEdit(note, { id, title, content: body, brief, parent_id: note.parent_id }));
        status('Not saved: this note was changed somewhere else');
        notify('conflict');
        return false;
      }
      status('Not saved: this note was changed somewhere else. Copy your text, then reopen the note.');
      return false;
    }
    if (state.localOn) {
      // "This device" has no copy to fall back on: the edit is only on screen until a write works.
      status(`Not saved: ${err}. Your text stays here and is saved with your next change.`);
      return false;
    }
    status(`Not saved yet: kept on this device and sent when the NAS can be reached (${err})`);
    if (note.encrypt) return false;
    if (state.current === note) await keepDraft();
    return true;
  } finally {
    state.saving = false;
  }
}

/**
 * The edit a refused save stands for: what it sent, or the newer text typed while
 * it was on its way, still on screen or kept as the note's draft since.
 * @param {OpenNote | null} note the note it was sent from, when that is still open
 * @param {RefusedEdit} sent
 * @returns {Promise<RefusedEdit>}
 */
export async function latestEdit(note, sent) {
  if (note && state.current === note) {
    const content = bodyHtml();
    return { ...sent, title: tidy(typedTitle()), content, brief: briefOf(content) };
  }
  const kept = draftSig.get(sent.id);
  if (!kept || kept === sig(sent.title, sent.content)) return sent;
  /** @type {Draft | null} */
  const draft = await readCache('draft:' + sent.id);
  return draft ? { ...sent, title: draft.title, content: draft.content, brief: briefOf(draft.content) } : sent;
}

/**
 * The draft goes only when this save sent what it holds.
 * @param {OpenNote} note @param {string} id @param {string} title @param {string} body @param {string} typed
 */
async function settleDraft(note, id, title, body, typed) {
  if (state.current === note) {
    if (bodyHtml() === body && typedTitle() === typed) dropDraft(id);
    else if (state.unsent.has(id)) await keepDraft(); // typed on during the save: the draft takes the new version
    return;
  }
  const kept = draftSig.get(id);
  if (!kept || kept === sig(title, body)) {
    dropDraft(id);
    return;
  }
  // More was typed, then the note was left while this save was slow: the newer draft stays and goes next.
  const draft = await readCache('draft:' + id);
  if (draft) {
    draft.ver = note.ver;
    await cachePut('draft:' + id, JSON.stringify(draft));
  }
  sendDrafts();
}

// ---- the conflict waiting for a choice ---------------------------------------

/** @typedef {{id: string, title: string, content: string, brief?: string, parent_id?: string}} RefusedEdit */

/** The edit the NAS refused as a conflict, waiting for the person's choice. @type {RefusedEdit | null} */
export let pendingConflict = null;

/** @param {RefusedEdit | null} edit */
export function setPendingConflict(edit) {
  pendingConflict = edit;
}

/**
 * Makes a new note "{title} (my edits)" beside the one an edit was meant for, holding that edit.
 * @param {RefusedEdit} edit
 * @param {Promise<void>} [ready]  the sign-in it must run under (see ns)
 */
export async function keepAsCopy(edit, ready = state.ready) {
  const made = await ns('Note', 3, 'create', {
    title: `${edit.title} (my edits)`,
    parent_id: edit.parent_id || state.presetBook,
    encrypt: false,
    commit_msg: CREATE_COMMIT(),
  }, true, ready);
  await ns('Note', 3, 'set', {
    object_id: made.object_id,
    ver: made.ver,
    content: edit.content,
    brief: edit.brief ?? briefOf(edit.content),
    commit_msg: COMMIT(),
  }, true, ready);
  return made;
}

/**
 * Forgets the open note's unsaved state so that it can be left or reloaded without another save.
 * @param {string} id
 */
export function forgetEdit(id) {
  dropDraft(id);
  stopTimers(id);
  const n = state.current;
  if (n && n.object_id === id) n.shownHtml = undefined;
}

// ---- pending notes -----------------------------------------------------------

/**
 * The one creation on the NAS of a note made with ＋; every caller for the same id gets the same one.
 * @param {string} id @param {string} title @param {string | undefined} book
 * @param {Note} [note]
 * @param {Promise<void>} [ready]  the sign-in it must run under (see ns)
 * @returns {Promise<{object_id: string, ver: string}>}
 */
export function createPending(id, title, book, note, ready = state.ready) {
  const running = creatingIds.get(id);
  if (running) return running;
  const made = ns('Note', 3, 'create', {
    title,
    parent_id: book || state.presetBook,
    encrypt: false,
    commit_msg: CREATE_COMMIT(),
  }, true, ready)
    .then(async (/** @type {{object_id: string, ver: string}} */ res) => {
      // Made for an account that is no longer in use: its lists and copy are not on hand.
      if (state.ready !== ready) throw SWITCHED;
      await adopt(id, res, note);
      return res;
    })
    .finally(() => { creatingIds.delete(id); });
  creatingIds.set(id, made);
  return made;
}

/**
 * A pending note takes the id the NAS gave it everywhere: the note object, the
 * open note, the list entry, its draft and the set of unsent edits.
 * @param {string} oldId @param {{object_id: string, ver: string}} made @param {Note} [note]
 */
export async function adopt(oldId, made, note) {
  const newId = made.object_id;
  const open = state.current?.object_id === oldId ? state.current : null;
  for (const n of new Set([note, open, rowOf(oldId)])) {
    if (!n) continue;
    n.object_id = newId;
    n.ver = made.ver;
    delete n.pending;
  }
  const sigOld = draftSig.get(oldId);
  if (sigOld !== undefined && !draftSig.has(newId)) draftSig.set(newId, sigOld);
  draftSig.delete(oldId);
  if (state.unsent.delete(oldId)) {
    const draft = await readCache('draft:' + oldId);
    // A draft written under the new id meanwhile is newer than this one.
    if (draft && !state.unsent.has(newId)) {
      state.unsent.add(newId);
      await cachePut('draft:' + newId, JSON.stringify({ ...draft, id: newId, ver: made.ver }));
    }
    await listUnsent();
  }
  persistIndex();
}

/**
 * Forgets a pending note nobody typed in: a new note left blank leaves nothing behind.
 * @param {Note | null | undefined} note
 */
export function dropIfBlank(note) {
  if (!note?.pending || state.unsent.has(note.object_id)) return;
  const at = state.notes.findIndex((n) => n.object_id === note.object_id);
  if (at < 0) return;
  state.notes.splice(at, 1);
  notify('notes');
}

// ---- sending drafts ----------------------------------------------------------

/**
 * Sends one unsent draft, in turn on the save chain (a save of the same note and
 * a draft send side by side would both write on one version). Resolves true when
 * something went to the NAS.
 * @param {string} id
 * @param {Promise<void>} [ready]  the sign-in it must run under: it stops when another began
 * @returns {Promise<boolean>}
 */
export function sendDraft(id, ready = state.ready) {
  const run = state.saveChain.then(() => sendDraftNow(id, ready));
  state.saveChain = run.catch(() => false);
  return run;
}

/**
 * @param {string} id
 * @param {Promise<void>} ready
 * @returns {Promise<boolean>}
 */
async function sendDraftNow(id, ready) {
  // Every step runs for the account the send began under, or not at all: after a
  // switch the copy, the lists and the sign-in are another account's.
  const still = () => {
    if (state.ready !== ready) throw SWITCHED;
  };
  still();
  if (!state.unsent.has(id)) return false;
  /** @type {Draft | null} */
  const draft = await readCache('draft:' + id);
  still();
  let row = rowOf(id);
  if (row?.pending || id.startsWith('new-')) {
    if (!draft) {
      const at = state.notes.findIndex((n) => n.object_id === id);
      if (at >= 0) state.notes.splice(at, 1);
      dropDraft(id);
      notify('notes');
      return false;
    }
    const made = await createPending(id, draft.title, draft.parent_id, row, ready);
    still();
    id = made.object_id;
    draft.ver = made.ver;
    draft.id = id;
    row = rowOf(id);
  }
  if (!draft) {
    dropDraft(id);
    return false;
  }
  /** The version the NAS gave the draft's text, when it went into its note. @type {string | undefined} */
  let sentVer;
  if (!row || row.recycle) {
    // The note was deleted meanwhile: the text becomes a note of its own.
    await keepAsCopy(draft, ready);
  } else {
    const brief = briefOf(draft.content);
    try {
      const res = await ns('Note', 3, 'set', {
        object_id: id,
        title: draft.title,
        content: draft.content,
        brief,
        ver: draft.ver,
        check_conflict: true,
        commit_msg: COMMIT(),
      }, true, ready);
      sentVer = res?.data?.[0]?.ver;
      Object.assign(row, { title: draft.title, brief, ver: sentVer ?? row.ver, mtime: nowSeconds() });
    } catch (e) {
      if (!errText(e).includes('1064')) throw e;
      await keepAsCopy(draft, ready);
    }
  }
  still();
  const kept = draftSig.get(id);
  if (kept === undefined || kept === sig(draft.title, draft.content) || sentVer === undefined) {
    dropDraft(id);
    return true;
  }
  // A newer draft was written while this one was on its way (the note was opened
  // with it and typed in): it stays listed, and it is based on the version just made.
  const open = state.current;
  if (open?.object_id === id && open.ver === draft.ver) Object.assign(open, { ver: sentVer, title: draft.title, content: draft.content });
  const newer = await readCache('draft:' + id);
  if (newer && newer.ver === draft.ver) await cachePut('draft:' + id, JSON.stringify({ ...newer, ver: sentVer }));
  return true;
}

/**
 * Sends every unsent draft but the open note's (the editor saves that one), in
 * the order they were made; one run at a time.
 * @returns {Promise<void>}
 */
export function sendDrafts() {
  const ready = state.ready;
  // A run for the account before a switch stops at its next step; it does not hold up this one's.
  if (draftRun && draftRunReady === ready) return draftRun;
  if (!state.unsent.size) return Promise.resolve();
  draftRunReady = ready;
  const run = (async () => {
    let sent = 0;
    let stuck = '';
    let reachable = true;
    for (const id of [...state.unsent]) {
      if (state.ready !== ready) return;
      if (state.current?.object_id === id) continue;
      try {
        if (await sendDraft(id, ready)) sent++;
      } catch (e) {
        const err = errText(e);
        if (NETWORK_DOWN.test(err) || SESSION_GONE.test(err) || err.includes(SWITCHED)) {
          reachable = false;
          break;
        }
        const title = rowOf(id)?.title;
        stuck = `An edit to “${title || 'a note'}” is kept on this device but the NAS won't take it: ${err}`;
      }
    }
    if (state.ready !== ready) return;
    if (sent) {
      notify('notes');
      status(`Sent ${sent} edit${sent === 1 ? '' : 's'} made while offline`);
      refreshIndex(true);
    }
    if (stuck) status(stuck);
    // The open note's edit waits for its own save; when that save failed offline
    // and nothing has been typed since, no timer will run it again: run it now.
    if (reachable && state.current && state.unsent.has(state.current.object_id)) save();
  })().finally(() => { if (draftRun === run) draftRun = null; });
  draftRun = run;
  return run;
}

// ---- leaving -----------------------------------------------------------------

/**
 * Before another note opens: keep the edit, start its save and wait at most a
 * second. Resolves false only when the save answered false in time (a conflict).
 * An encrypted note has no draft, so its whole save is waited for.
 * @returns {Promise<boolean>}
 */
export async function saveBeforeLeaving() {
  const n = state.current;
  if (!n || !changed()) return true;
  // No draft can hold these: an encrypted note's text, and a "This device" note, whose only copy is the store.
  if (n.encrypt || state.localOn) return save();
  await keepDraft();
  const saving = save();
  const answer = await Promise.race([saving, new Promise((r) => setTimeout(() => r('late'), LEAVE_WAIT))]);
  return answer !== false;
}

/**
 * Before the account in use changes (another account, "This device", the demo):
 * the open note is left as for opening another note. It takes no more typing, its
 * edit is kept in this account's copy and its save started, and it closes, so no
 * later save or draft of it can run under the next account. Resolves false, with
 * the note open and editable again, when its save was refused.
 * @returns {Promise<boolean>}
 */
export async function leaveForAccount() {
  if (!state.current) return true;
  beginLeaving();
  if (!(await saveBeforeLeaving())) {
    stayOpen();
    return false;
  }
  closeOpenNote(false);
  return true;
}

/**
 * The window lost focus or was hidden: keep the edit and save it now instead
 * of waiting for the timer.
 */
export function flush() {
  if (!changed()) return;
  keepDraft();
  save();
}

/**
 * The window is closing: the edit is kept first (the window waits for this only
 * a moment), then its save is sent.
 */
export async function keepForClosing() {
  if (!changed()) return;
  await keepDraft();
  await save();
}

/**
 * Opening a note with an unsent draft: try to send the draft first, waiting at most 1.5 s.
 * @param {string} id
 */
export async function sendBeforeOpening(id) {
  if (!state.unsent.has(id)) return;
  const row = rowOf(id);
  if (row?.pending) return;
  await Promise.race([sendDraft(id).catch(() => false), new Promise((r) => setTimeout(r, SAVE_DELAY))]);
}

/**
 * The draft to show over a fetched note, when the note still has one.
 * @param {string} id
 * @returns {Promise<Draft | null>}
 */
export async function draftFor(id) {
  if (!state.unsent.has(id)) return null;
  return readCache('draft:' + id);
}

// ---- encrypted notes -----------------------------------------------------------

/**
 * An access token that lets the NAS hand out this note's attachments and take its saves.
 * @param {string} id @param {string} password
 * @returns {Promise<string | null>}
 */
export async function noteToken(id, password) {
  const res = await ns('Note.Encrypt', 1, 'create', { object_id: id, password, duration: 120 }, true);
  return res?.token ?? null;
}

/**
 * The body encrypted with the note's password, as the NAS keeps it.
 * @param {string} html @param {string} password
 * @returns {Promise<string>}
 */
export function encryptHtml(html, password) {
  return invoke('encrypt', { html, password });
}

// What the modules below saving ask of it.
Object.assign(hooks, { changed, sendDrafts });
