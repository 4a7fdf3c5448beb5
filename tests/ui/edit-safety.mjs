// Randomised edit safety: sequences of what a person and the world do, played
// in Chromium against the interface with the real qh-bridge and the test NAS,
// each followed by a check of the two promises the program makes:
//
// - every word typed is on the NAS in its account (in its note, or in a
//   "(my edits)" copy), or waits in the account's offline copy as an unsent
//   draft, or was given up by the person's own "Discard mine";
// - every change another device made to a note is still in that note, unless
//   the person chose "Keep my version" after it.
//
// Each keystroke batch types words of its own ("k12z"), and another device's
// changes add words of their own ("o3z"), so each can be traced. A sequence is
// a list of steps such as "type 2", "other 0.5", "choose mine"; the same list
// can be played again as a fixed case (see edit-safety.test.mjs) and by the
// long soak in bench/edit-soak.mjs.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import fc from 'fast-check';
import { Bridge } from '../connection/harness.mjs';
import { openNative, startNas, ALICE, BOB } from './native-harness.mjs';

const require = createRequire(import.meta.url);
// Another device: the test NAS's own client, on a host name the program never uses,
// so the faults set for the program's requests leave it alone.
const device = require('../nas/checks/helpers.js');
const DEVICE_HOST = 'nas.test';
const PROGRAM_HOST = '127.0.0.1';
const PASSWORDS = { alice: ALICE.pass, bob: BOB.pass };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the steps ---------------------------------------------------------------

const CHOICES = ['mine', 'both', 'theirs', 'cancel'];

/** One step of a sequence, as a readable text. */
export const stepArb = fc.oneof(
  { weight: 6, arbitrary: fc.integer({ min: 1, max: 3 }).map((n) => `type ${n}`) },
  { weight: 2, arbitrary: fc.integer({ min: 1, max: 3 }).map((n) => `typeMid ${n}`) },
  { weight: 2, arbitrary: fc.integer({ min: 1, max: 2 }).map((n) => `title ${n}`) },
  { weight: 2, arbitrary: fc.constant('delete') },
  { weight: 1, arbitrary: fc.constant('move') },
  { weight: 2, arbitrary: fc.constantFrom('otherMove', 'otherTrash', 'otherTitle') },
  { weight: 1, arbitrary: fc.constant('expire') },
  { weight: 1, arbitrary: fc.constantFrom(50, 150, 250).map((ms) => `crash ${ms}`) },
  { weight: 1, arbitrary: fc.constantFrom('purge', 'emptyBin') },
  { weight: 1, arbitrary: fc.constant('slowSwitch') },
  { weight: 3, arbitrary: fc.constantFrom(200, 800, 2000).map((ms) => `wait ${ms}`) },
  { weight: 2, arbitrary: fc.integer({ min: 0, max: 9 }).map((i) => `open ${i}`) },
  { weight: 1, arbitrary: fc.constant('new') },
  { weight: 1, arbitrary: fc.constant('save') },
  { weight: 1, arbitrary: fc.constant('trash') },
  { weight: 1, arbitrary: fc.constant('archive') },
  { weight: 1, arbitrary: fc.constant('switch') },
  { weight: 1, arbitrary: fc.constant('offline') },
  { weight: 1, arbitrary: fc.constant('online') },
  { weight: 3, arbitrary: fc.integer({ min: 0, max: 9 }).map((i) => `other ${i}`) },
  { weight: 2, arbitrary: fc.constantFrom('slow', 'cut', 'cutMidway', 'slowOpen') },
  { weight: 3, arbitrary: fc.constantFrom(...CHOICES).map((c) => `choose ${c}`) },
  { weight: 1, arbitrary: fc.constant('restart') },
);

/** Steps that type into the open note. */
const typingArb = fc.oneof(
  fc.integer({ min: 1, max: 3 }).map((n) => `type ${n}`),
  fc.integer({ min: 1, max: 3 }).map((n) => `typeMid ${n}`),
  fc.integer({ min: 1, max: 2 }).map((n) => `title ${n}`),
);

/** A sequence of steps; each starts by typing into the note open after signing in. */
export const sequenceArb = (minLength = 1, maxLength = 14) => fc.tuple(typingArb, fc.array(stepArb, { minLength: Math.max(0, minLength - 1), maxLength: maxLength - 1 }))
  .map(([first, rest]) => [first, ...rest]);

/** What every sequence played in this process reached: the kinds of step that did something, words checked, sequences. */
export const reached = { kinds: /** @type {Record<string, number>} */ ({}), words: 0, deleted: 0, sequences: 0, empty: 0 };

/** The figures of `reached` as one line. */
export function reachedLine() {
  const kinds = Object.entries(reached.kinds).sort(([a], [b]) => a.localeCompare(b)).map(([k, n]) => `${k} ${n}`).join(', ');
  return `${reached.sequences} sequences checked (${reached.empty} with nothing typed, not counted), ${reached.words} typed words and ${reached.deleted} deleted words checked; steps that did something: ${kinds}`;
}

// ---- one play of a sequence ----------------------------------------------------

/**
 * The program and its world for one sequence: a fresh test NAS, the program's
 * data folders (kept across a restart), a browser context (its local storage is
 * the window's, also kept across a restart) and the page with its bridge.
 */
export class World {
  constructor(browser, uiUrl, { log = () => {} } = {}) {
    this.browser = browser;
    this.uiUrl = uiUrl;
    this.log = log;
    /** What was typed: { word, user, ref: {id}, at } (ref.id follows a new note to its NAS id). */
    this.typed = [];
    /** What another device wrote: { word, user, id, at }. */
    this.others = [];
    /** The person's answers to the conflict dialog: { choice, user, id, at }. */
    this.choices = [];
    /** Words the person deleted again: { word, user, id, at }. */
    this.deleted = [];
    /** Notes the person deleted for good: { user, id, at }. */
    this.purged = [];
    /** Crashes inside the draft window: { at, after } (words typed since `after` may be lost). */
    this.crashes = [];
    /** The kinds of step that did something in this sequence. */
    this.kinds = new Set();
    /** Steps that failed. */
    this.failedSteps = [];
    this.pageErrors = [];
    this.step = 0;
    this.words = 0;
    this.users = new Set(['alice']);
    this.sessions = {};
    this.offline = false;
    this.lastTyping = 0;
  }

  async setup({ withBob }) {
    this.started = Date.now();
    this.nas = await startNas({ seed: 'minimal' });
    // A second note of alice's, made elsewhere, so there is somewhere to go.
    await this.deviceCall('alice', 'create', { title: 'Shopping', parent_id: await this.defaultBook('alice'), encrypt: false, commit_msg: { device: 'mobile', listable: false } });
    // A second notebook of alice's, made elsewhere, so the open note can move.
    await device.ns(this.nas, await this.deviceSession('alice'), 'Notebook', 2, 'create', { title: 'Work', commit_msg: { device: 'mobile' } }, { post: true, host: DEVICE_HOST });
    this.initialIds = new Set(['alice', 'bob'].flatMap((u) => this.nas.control.state({ user: u }).notes.map((n) => n.object_id)));
    this.home = mkdtempSync(path.join(tmpdir(), 'qh-edit-safety-'));
    this.context = await this.browser.newContext();
    await this.launch();
    if (withBob) {
      this.users.add('bob');
      await this.signInForm(BOB);
    }
    await this.signInForm(ALICE);
    await this.page.click('#notes .note-row[data-id="note-first"], #notes .list-row[data-id="note-first"] .note-row', { timeout: 60000 });
    await this.until(async () => (await import('./state.js')).state.current?.shownHtml !== undefined, null, 15000);
  }

  async defaultBook(user) {
    const books = this.nas.control.state({ user }).notebooks;
    return (books.find((b) => b.preset) ?? books[0]).object_id;
  }

  /** Starts the program (again) on its data folders. */
  async launch() {
    this.bridge = new Bridge({ nas: this.nas, home: this.home });
    const t = { after: () => {} };
    const { page } = await openNative(t, this.context, this.uiUrl, { bridge: this.bridge });
    page.on('pageerror', (e) => this.pageErrors.push(`step ${this.step}: ${e}`));
    // A busy machine, for replaying what only happens under load: the page's script runs this many times slower.
    const slowdown = Number(process.env.QH_EDIT_SLOWDOWN ?? 0);
    if (slowdown > 1) await (await this.context.newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: slowdown });
    this.page = page;
    this.openRef = null;
  }

  /** Ends the program as a crash would: the native side killed, the page gone with it. */
  async crash() {
    const { bridge, page } = this;
    bridge.child.stdin.on('error', () => {});
    bridge.child.kill('SIGKILL');
    await bridge.exited;
    await page.close().catch(() => {});
  }

  async close() {
    await this.context?.close().catch(() => {});
    if (this.bridge) {
      this.bridge.child.stdin.on('error', () => {});
      this.bridge.child.kill('SIGKILL');
      await this.bridge.exited;
    }
    await this.nas?.close();
    if (this.home) rmSync(this.home, { recursive: true, force: true });
  }

  /** Evaluates in the page; null when the page is gone or busy navigating. */
  async inPage(fn, arg) {
    try {
      return await this.page.evaluate(fn, arg);
    } catch {
      return null;
    }
  }

  async until(fn, arg, ms = 20000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (await this.inPage(fn, arg)) return true;
      await sleep(50);
    }
    return false;
  }

  pageState() {
    return this.inPage(async () => {
      const { state } = await import('./state.js');
      const conflict = /** @type {HTMLDialogElement} */ (document.getElementById('conflict-dialog'));
      // The id each open note object was first seen with: a new note keeps its
      // object when the NAS gives it an id.
      const first = /** @type {any} */ (window).__firstIds ??= new WeakMap();
      if (state.current && !first.has(state.current)) first.set(state.current, state.current.object_id);
      return {
        user: state.account?.user ?? null,
        open: state.current?.object_id ?? null,
        openFirst: state.current ? first.get(state.current) : null,
        saving: !!state.saving,
        online: !!state.online,
        conflict: !!conflict?.open,
        anyDialog: !!document.querySelector('dialog[open]'),
        status: document.getElementById('status')?.textContent ?? '',
      };
    });
  }

  /** Signs in through the form (adding the account when one is in use already). */
  async signInForm(acct) {
    const { page } = this;
    if (await this.inPage(async () => !!(await import('./state.js')).state.account)) {
      await page.click('#account-btn');
      await page.click('#account-add');
    }
    await page.waitForSelector('#login', { state: 'visible', timeout: 60000 });
    if (!(await page.evaluate(() => /** @type {HTMLDetailsElement} */ (document.getElementById('add')).open))) await page.click('#add-head');
    await page.fill('#login-url', this.nas.url);
    await page.fill('#login-user', acct.user);
    await page.fill('#login-pass', acct.pass);
    await page.click('#login-go');
    const ok = await this.until(async (user) => {
      const { state } = await import('./state.js');
      return state.online && state.account?.user === user && document.getElementById('status')?.textContent !== 'Loading…';
    }, acct.user, 60000);
    if (!ok) throw new Error(`could not sign in as ${acct.user}`);
    // Going live ends with the drafts sent and the offline sync: let the start finish.
    await sleep(500);
  }

  /** The other device's session for a user. */
  async deviceSession(user) {
    if (!this.sessions[user]) {
      const s = await device.login(this.nas, user, PASSWORDS[user], [], { host: DEVICE_HOST });
      if (!s.sid) throw new Error(`the other device could not sign in as ${user}`);
      this.sessions[user] = s;
    }
    return this.sessions[user];
  }

  async deviceCall(user, method, params) {
    const session = await this.deviceSession(user);
    return device.ns(this.nas, session, 'Note', 3, method, params, { post: method !== 'get', host: DEVICE_HOST });
  }

  /** The note the person has open, as a reference that follows a new note to the id the NAS gives it. */
  async trackOpen(s) {
    if (!s?.open) return;
    // Followed only when it is the same note object with the NAS's id, not another
    // note opened while the new one was still on its way.
    if (this.openRef && this.openRef.id !== s.open && this.openRef.id.startsWith('new-') && s.openFirst === this.openRef.id
      && this.openRef.user === s.user) {
      this.openRef.id = s.open;
      return;
    }
    if (!this.openRef || this.openRef.id !== s.open || this.openRef.user !== s.user) this.openRef = { id: s.open, user: s.user };
  }

  // ---- steps ----

  /** Plays one step; answers what happened, for the trace. */
  async play(text) {
    this.step++;
    const [what, arg] = text.split(' ');
    let before = await this.pageState();
    if (before?.anyDialog && !before.conflict) {
      // A window left open by an earlier step: the person closes it first.
      await this.page.keyboard.press('Escape').catch(() => {});
      before = await this.pageState();
    }
    await this.trackOpen(before);
    let done;
    try {
      done = await this.do(what, arg, before);
    } catch (e) {
      done = `failed: ${String(e?.message ?? e).split('\n')[0]}`;
    }
    if (!/^(skipped|failed|gave up)|nothing landed|not switched/.test(done)) this.kinds.add(what);
    // A step that fails is a broken sequence, not a skip.
    // (A click that missed because the list was redrawn under it, or timed out on a busy machine, is the harness's, not the program's.)
    if (/^failed/.test(done) && !/not attached to the DOM|Timeout \d+ms exceeded/.test(done)) this.failedSteps.push(`step ${this.step} (${text}) ${done}`);
    await this.trackOpen(await this.pageState());
    this.log(`  ${this.step}. ${text}: ${done} (${((Date.now() - this.started) / 1000).toFixed(1)} s)`);
  }

  async do(what, arg, s) {
    const { page, nas } = this;
    if (!s) return 'skipped: no page';
    const free = !s.anyDialog;
    switch (what) {
      case 'type': {
        if (!free) return 'skipped: a dialog is open';
        const can = await this.inPage(() => {
          const f = /** @type {HTMLIFrameElement} */ (document.getElementById('content'));
          return !f.hidden && f.contentDocument?.designMode === 'on' && !!f.contentDocument.body;
        });
        if (!can) return 'skipped: nothing editable';
        const words = Array.from({ length: Number(arg) }, () => `k${++this.words}z`);
        const ref = s.open ? this.openRef : this.openRef ?? { id: null, user: s.user };
        // The cursor at the end of the note, as a click below its text puts it.
        await this.inPage(() => {
          const f = /** @type {HTMLIFrameElement} */ (document.getElementById('content'));
          const doc = /** @type {Document} */ (f.contentDocument);
          f.focus();
          doc.body.focus();
          const sel = doc.getSelection();
          sel?.selectAllChildren(doc.body);
          sel?.collapseToEnd();
        });
        await page.keyboard.type(' ' + words.join(' '), { delay: 5 });
        this.lastTyping = Date.now();
        // A word counts as typed once the person could see it in the note.
        const shown = await this.inPage(() => document.getElementById('content').contentDocument?.body?.innerHTML ?? '') ?? '';
        const landed = words.filter((w) => shown.includes(w));
        for (const word of landed) this.typed.push({ word, user: s.user, ref, at: this.step, when: Date.now() });
        return `${landed.join(' ') || 'nothing landed'} in ${ref?.id}`;
      }
      case 'typeMid': {
        // In the middle of the note's text, between two words.
        if (!free || !s.open) return 'skipped';
        const words = Array.from({ length: Number(arg) }, () => `k${++this.words}z`);
        const placed = await this.inPage(() => {
          const f = /** @type {HTMLIFrameElement} */ (document.getElementById('content'));
          const doc = f.contentDocument;
          if (f.hidden || doc?.designMode !== 'on' || !doc.body) return false;
          const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
          const spaces = [];
          for (let t = walker.nextNode(); t; t = walker.nextNode()) {
            const text = t.textContent ?? '';
            for (let i = text.indexOf(' '); i >= 0; i = text.indexOf(' ', i + 1)) spaces.push([t, i + 1]);
          }
          if (!spaces.length) return false;
          const [node, at] = spaces[Math.floor(spaces.length / 2)];
          f.focus();
          doc.body.focus();
          doc.getSelection()?.collapse(node, at);
          return true;
        });
        if (!placed) return 'skipped: nothing editable';
        const ref = this.openRef;
        await page.keyboard.type(words.join(' ') + ' ', { delay: 5 });
        this.lastTyping = Date.now();
        const shown = await this.inPage(() => document.getElementById('content').contentDocument?.body?.innerHTML ?? '') ?? '';
        const landed = words.filter((w) => shown.includes(w));
        for (const word of landed) this.typed.push({ word, user: s.user, ref, at: this.step, when: Date.now() });
        return `${landed.join(' ') || 'nothing landed'} in the middle of ${ref?.id}`;
      }
      case 'title': {
        if (!free || !s.open) return 'skipped';
        if (!(await page.isVisible('#title')) || (await page.$eval('#title', (t) => t.readOnly))) return 'skipped: no title to type in';
        const words = Array.from({ length: Number(arg) }, () => `k${++this.words}z`);
        const ref = this.openRef;
        await page.focus('#title');
        await page.keyboard.press('End');
        await page.keyboard.type(' ' + words.join(' '), { delay: 5 });
        this.lastTyping = Date.now();
        const shown = await page.$eval('#title', (t) => t.value).catch(() => '');
        const landed = words.filter((w) => shown.includes(w));
        for (const word of landed) this.typed.push({ word, user: s.user, ref, at: this.step, when: Date.now() });
        return `${landed.join(' ') || 'nothing landed'} in the title of ${ref?.id}`;
      }
      case 'delete': {
        // Deletes a word typed earlier into the open note's body.
        if (!free || !s.open) return 'skipped';
        const ref = this.openRef;
        const mine = this.typed.filter((t) => t.ref === ref && t.user === s.user).map((t) => t.word);
        if (!mine.length) return 'skipped: nothing typed here';
        const word = await this.inPage((words) => {
          const f = /** @type {HTMLIFrameElement} */ (document.getElementById('content'));
          const doc = f.contentDocument;
          if (f.hidden || doc?.designMode !== 'on' || !doc.body) return null;
          const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
          for (let t = walker.nextNode(); t; t = walker.nextNode()) {
            const text = t.textContent ?? '';
            for (const w of words) {
              const i = text.indexOf(w);
              if (i < 0) continue;
              f.focus();
              doc.body.focus();
              const range = doc.createRange();
              range.setStart(t, i);
              range.setEnd(t, i + w.length);
              doc.getSelection()?.removeAllRanges();
              doc.getSelection()?.addRange(range);
              return w;
            }
          }
          return null;
        }, mine.reverse());
        if (!word) return 'skipped: no typed word on screen';
        await page.keyboard.press('Backspace');
        this.lastTyping = Date.now();
        const gone = await this.inPage((w) => !(document.getElementById('content').contentDocument?.body?.innerHTML ?? '').includes(w), word);
        if (!gone) return `failed: ${word} is still there`;
        this.typed = this.typed.filter((t) => t.word !== word);
        this.deleted.push({ word, user: s.user, ref, at: this.step, when: Date.now() });
        return `deleted ${word} from ${ref?.id}`;
      }
      case 'move': {
        if (!free) return 'skipped: a dialog is open';
        // (The picker may sit in the bar's overflow: it is picked from as a person would from there.)
        const to = await page.$eval('#move', (m) => (m.hidden || m.disabled ? null : [...m.options].map((o) => o.value).find((v) => v !== m.value) ?? null));
        if (!to) return 'skipped: no other notebook to pick';
        await page.$eval('#move', (m, v) => { m.value = v; m.dispatchEvent(new Event('change')); }, to);
        await sleep(300);
        return `moved to ${to}`;
      }
      case 'otherMove':
      case 'otherTrash':
      case 'otherTitle': {
        // Another device moves, bins or retitles the open note.
        const user = s.user ?? 'alice';
        const note = nas.control.state({ user }).notes.find((n) => n.object_id === s.open && !n.recycle && n.perm !== 'ro');
        if (!note) return 'skipped: the open note is not on the NAS';
        if (what === 'otherTrash') {
          await this.deviceCall(user, 'delete', { object_id: note.object_id, recycle: true });
          return `${note.object_id} binned elsewhere`;
        }
        const got = await this.deviceCall(user, 'get', { object_id: note.object_id });
        if (what === 'otherMove') {
          const books = nas.control.state({ user }).notebooks.filter((b) => b.owner === undefined || b.owner === user).map((b) => b.object_id);
          const to = books.find((b) => b !== got.parent_id);
          if (!to) return 'skipped: one notebook';
          await this.deviceCall(user, 'set', { object_id: note.object_id, parent_id: to, commit_msg: { device: 'mobile' } });
          return `${note.object_id} moved elsewhere`;
        }
        const word = `o${++this.words}z`;
        try {
          await this.deviceCall(user, 'set', { object_id: note.object_id, title: `${got.title} ${word}`, content: got.content, ver: got.ver, check_conflict: true, commit_msg: { device: 'mobile' } });
        } catch (e) {
          if (e.code === 1064) return 'gave up: the note changed';
          throw e;
        }
        this.others.push({ word, user, id: note.object_id, at: this.step });
        return `${word} in the title of ${note.object_id}`;
      }
      case 'expire':
        nas.control.fault({ match: { host: PROGRAM_HOST, api: 'SYNO.NoteStation.Note', method: 'set' }, action: 'error', code: 119, times: 1 });
        return 'the next save meets an expired session';
      case 'crash': {
        // A crash inside the draft window: words typed in the last 300 ms may be lost, nothing earlier.
        await sleep(Math.max(0, Number(arg) - (Date.now() - this.lastTyping)));
        // (With a margin for writing the draft through the native side.)
        this.crashes.push({ at: this.step, after: Date.now() - 600 });
        return this.do('restart', 'now', s);
      }
      case 'purge':
      case 'emptyBin': {
        // Deletes for good: the open note after binning it, or the whole bin.
        if (!free) return 'skipped: a dialog is open';
        const user = s.user ?? 'alice';
        if (what === 'purge') {
          if (!(await page.isVisible('#trash'))) return 'skipped: no bin button';
          await page.click('#trash', { timeout: 2000 });
          await this.until(async () => !(await import('./state.js')).state.current, null, 5000);
        }
        await page.click('#notebooks [data-key="bin"]', { timeout: 2000 });
        await sleep(300);
        const inBin = nas.control.state({ user }).notes.filter((n) => n.recycle).map((n) => n.object_id);
        if (!inBin.length) {
          await page.click('#notebooks [data-key="all"]', { timeout: 2000 });
          return 'skipped: the bin is empty';
        }
        await page.click('#empty-bin', { timeout: 2000 });
        await page.click('#confirm-ok', { timeout: 2000 });
        await this.until(async () => /emptied|Stopped/.test(document.getElementById('status')?.textContent ?? ''), null, 8000);
        for (const id of inBin) this.purged.push({ user, id, at: this.step });
        await page.click('#notebooks [data-key="all"]', { timeout: 2000 });
        return `deleted for good: ${inBin.join(', ')}`;
      }
      case 'slowSwitch': {
        // Another account while its sign-in is slow, typing into the note as the switch begins.
        if (!free || !this.users.has('bob') || !s.open) return 'skipped';
        const target = s.user === 'alice' ? 'bob' : 'alice';
        nas.control.fault({ match: { host: PROGRAM_HOST, api: 'SYNO.API.Auth' }, action: 'delay', ms: 3000, times: 1 });
        nas.control.fault({ match: { host: PROGRAM_HOST, api: 'SYNO.NoteStation.Note', method: 'list' }, action: 'delay', ms: 3000, times: 1 });
        await page.click('#account-btn', { timeout: 2000 });
        await page.click('#account-list .account-pick:not(.active)', { timeout: 2000 });
        const typed = await this.do('type', '2', { ...s, anyDialog: false });
        const ok = await this.until(async (user) => (await import('./state.js')).state.account?.user === user, target, 10000);
        return `${typed}; ${ok ? `now ${target}` : 'not switched'}`;
      }
      case 'wait':
        await sleep(Number(arg));
        return 'waited';
      case 'open': {
        if (!free) return 'skipped: a dialog is open';
        // The list may be redrawn between finding a row and clicking it: find it again then.
        for (let tries = 0; ; tries++) {
          const rows = await page.$$('#notes .note-row');
          if (!rows.length) return 'skipped: no rows';
          try {
            await rows[Number(arg) % rows.length].click({ timeout: 2000 });
            break;
          } catch (e) {
            if (tries >= 2 || !/not attached to the DOM/.test(String(e))) throw e;
          }
        }
        await sleep(300);
        return 'clicked a row';
      }
      case 'new':
        if (!free) return 'skipped: a dialog is open';
        await page.click('#new', { timeout: 2000 });
        await this.until(async () => (await import('./state.js')).state.current?.pending, null, 3000);
        return 'pressed ＋';
      case 'save':
        if (!free) return 'skipped: a dialog is open';
        await page.keyboard.press('Control+s');
        return 'pressed Ctrl+S';
      case 'trash':
      case 'archive': {
        if (!free) return 'skipped: a dialog is open';
        if (!(await page.isVisible(`#${what}`))) return 'skipped: no button';
        await page.click(`#${what}`, { timeout: 2000 });
        await sleep(300);
        return `pressed ${what}`;
      }
      case 'switch': {
        if (!free || !this.users.has('bob')) return 'skipped';
        const target = s.user === 'alice' ? 'bob' : 'alice';
        await page.click('#account-btn', { timeout: 2000 });
        await page.click('#account-list .account-pick:not(.active)', { timeout: 2000 });
        const ok = await this.until(async (user) => (await import('./state.js')).state.account?.user === user, target, 8000);
        return ok ? `now ${target}` : 'not switched';
      }
      case 'offline':
        this.offline = true;
        nas.control.fault({ match: { host: PROGRAM_HOST }, action: 'cut', times: null });
        return 'every request of the program is cut';
      case 'online':
        this.offline = false;
        nas.control.clearFaults();
        if (free && (await page.isVisible('#refresh'))) await page.click('#refresh', { timeout: 2000 }).catch(() => {});
        return 'back, refreshed';
      case 'slow':
      case 'cut':
      case 'cutMidway': {
        const action = what === 'slow' ? 'delay' : what;
        nas.control.fault({ match: { host: PROGRAM_HOST, api: 'SYNO.NoteStation.Note', method: 'set' }, action, ms: 4000, times: 1 });
        return `the next save meets ${action}`;
      }
      case 'slowOpen':
        nas.control.fault({ match: { host: PROGRAM_HOST, api: 'SYNO.NoteStation.Note', method: 'get' }, action: 'delay', ms: 2500, times: 1 });
        return 'the next note fetch is slow';
      case 'other': {
        // Another device appends a word: to the open note when it is on the NAS, else to another note of the account.
        const user = s.user ?? 'alice';
        const notes = nas.control.state({ user }).notes.filter((n) => !n.recycle && !n.encrypt && n.perm !== 'ro');
        if (!notes.length) return 'skipped: no notes';
        const i = Number(arg);
        const open = notes.find((n) => n.object_id === s.open);
        const note = open && i < 6 ? open : notes[i % notes.length];
        const word = `o${++this.words}z`;
        for (let tries = 0; tries < 5; tries++) {
          const got = await this.deviceCall(user, 'get', { object_id: note.object_id });
          try {
            await this.deviceCall(user, 'set', {
              object_id: note.object_id, title: got.title, content: `${got.content}<p>${word}</p>`,
              ver: got.ver, check_conflict: true, commit_msg: { device: 'mobile' },
            });
            this.others.push({ word, user, id: note.object_id, at: this.step });
            return `${word} in ${note.object_id}`;
          } catch (e) {
            if (e.code !== 1064) throw e;
          }
        }
        return 'gave up: the note kept changing';
      }
      case 'choose': {
        if (!s.conflict) return 'skipped: no conflict';
        // The edit the dialog is about.
        const about = await this.inPage(async () => {
          const saving = await import('./saving.js').catch(() => ({}));
          return saving.pendingConflict?.id ?? null;
        });
        this.choices.push({ choice: arg, user: s.user, id: about ?? s.open, at: this.step });
        await page.click(`#conflict-dialog button[value="${arg}"]`, { timeout: 2000 });
        await sleep(300);
        return `chose ${arg} for ${about ?? s.open}`;
      }
      case 'restart': {
        // A draft is kept 300 ms after the last key; a crash within that moment may lose the last words.
        if (arg !== 'now') await sleep(Math.max(0, 800 - (Date.now() - this.lastTyping)));
        await this.crash();
        await this.launch();
        const ok = await this.until(async () => {
          const { state } = await import('./state.js');
          return !!state.account && !document.getElementById('app').hidden && !['Connecting…', 'Loading…', 'Updating…'].includes(document.getElementById('status')?.textContent ?? '');
        }, null, 30000);
        return ok ? 'restarted' : 'restarted (still starting)';
      }
      default:
        throw new Error(`unknown step ${what}`);
    }
  }

  /** Lets what is under way finish, then ends the program as a crash would. */
  async finish() {
    this.nas.control.clearFaults();
    this.offline = false;
    const s = await this.pageState();
    if (s && !s.anyDialog && (await this.page.isVisible('#refresh'))) await this.page.click('#refresh', { timeout: 2000 }).catch(() => {});
    await sleep(2500);
    await this.until(async () => {
      const { state } = await import('./state.js');
      return !state.saving && !/…$/.test(document.getElementById('status')?.textContent ?? '');
    }, null, 20000);
    await sleep(300);
    await this.crash();
  }

  // ---- the check ----

  /** The unsent drafts in each account's offline copy, read through a bridge of its own. */
  async drafts() {
    const reader = new Bridge({ nas: this.nas, home: this.home });
    reader.child.stdin.on('error', () => {});
    /** @type {Record<string, {id: string, text: string}[]>} */
    const out = {};
    try {
      let ticket = 1;
      for (const user of this.users) {
        await reader.ok('use_account', { url: this.nas.url, user, ticket: ticket++ });
        const ids = JSON.parse((await reader.ok('cache_get', { name: 'drafts' })) ?? '[]');
        out[user] = [];
        for (const id of ids) {
          const text = await reader.ok('cache_get', { name: `draft:${id}` });
          out[user].push({ id, text: text ?? '' });
        }
      }
    } finally {
      await reader.close();
    }
    return out;
  }

  /** The requests that wrote a note, as a trace for a broken promise: who, which version, and whether it held the word. */
  writesTo(id, word) {
    const field = (rec, k) => rec.form.find(([n]) => n === k)?.[1] ?? rec.query.find(([n]) => n === k)?.[1];
    return this.nas.log
      .filter((rec) => rec.api === 'SYNO.NoteStation.Note' && ['set', 'delete', 'get'].includes(rec.apiMethod))
      .filter((rec) => String(field(rec, 'object_id') ?? '').includes(id))
      .map((rec) => {
        const content = field(rec, 'content');
        const r = rec.reply;
        const answer = r?.success === true ? 'ok' : r?.success === false ? `error ${r.code}` : rec.fault ?? '?';
        const text = content === undefined ? '' : content.includes(word) ? ' with the word' : ' without the word';
        return `#${rec.seq} ${rec.host === DEVICE_HOST ? 'device' : 'program'} ${rec.apiMethod} ver ${field(rec, 'ver') ?? '-'}${field(rec, 'check_conflict') ? ' checked' : ''}${text}: ${answer}`;
      })
      .join('; ');
  }

  /** The broken promises, as sentences; empty when both held. */
  async violations() {
    const problems = [];
    const drafts = await this.drafts();
    const nasNotes = Object.fromEntries([...this.users].map((u) => [u, this.nas.control.state({ user: u }).notes]));
    for (const t of this.typed) {
      const id = t.ref?.id;
      const where = nasNotes[t.user].filter((n) => `${n.title}\n${n.content}`.includes(t.word));
      const fine = where.filter((n) => n.object_id === id || / \(my edits\)$/.test(n.title)
        || ((!id || id.startsWith('new-')) && !this.initialIds.has(n.object_id)));
      if (fine.length) continue;
      if (drafts[t.user]?.some((d) => d.text.includes(t.word))) continue;
      const discarded = this.choices.some((c) => c.choice === 'theirs' && c.user === t.user && c.id === id && c.at > t.at);
      if (discarded) continue;
      // Deleted for good by the person, or typed in the moment before a crash (before its draft could be kept).
      if (this.purged.some((p) => p.user === t.user && p.id === id && p.at > t.at)) continue;
      if (this.crashes.some((c) => c.at > t.at && t.when > c.after)) continue;
      if (where.length) problems.push(`"${t.word}" typed at step ${t.at} into ${id} (${t.user}) is only in ${where.map((n) => n.object_id).join(', ')}`);
      else problems.push(`"${t.word}" typed at step ${t.at} into ${id} (${t.user}) is neither on the NAS nor in an unsent draft`);
    }
    for (const o of this.others) {
      const note = nasNotes[o.user].find((n) => n.object_id === o.id);
      if (note && `${note.title}\n${note.content}`.includes(o.word)) continue;
      const kept = this.choices.some((c) => c.choice === 'mine' && c.user === o.user && (c.id === o.id || !c.id) && c.at > o.at);
      if (kept) continue;
      problems.push(`"${o.word}" written by another device at step ${o.at} into ${o.id} was replaced without "Keep my version"; its writes: ${this.writesTo(o.id, o.word)}`);
    }
    // A word the person deleted never comes back, unless their own choice brought back the version that had it.
    for (const d of this.deleted) {
      const id = d.ref?.id;
      const note = nasNotes[d.user].find((n) => n.object_id === id);
      if (!note || !`${note.title}\n${note.content}`.includes(d.word)) continue;
      const pending = drafts[d.user]?.find((x) => x.id === id);
      if (pending && !pending.text.includes(d.word)) continue;
      if (this.choices.some((c) => ['theirs', 'both', 'cancel'].includes(c.choice) && c.user === d.user && c.id === id && c.at > d.at)) continue;
      if (this.crashes.some((c) => c.at > d.at && d.when > c.after)) continue;
      problems.push(`"${d.word}" deleted at step ${d.at} from ${id} (${d.user}) is back in the note on the NAS`);
    }
    for (const f of this.failedSteps) problems.push(f);
    // No step may crash the interface.
    for (const e of this.pageErrors) problems.push(`uncaught error in the page at ${e}`);
    const errors = this.nas.control.errors().errors;
    if (errors.length) problems.push(`the test NAS failed inside: ${JSON.stringify(errors).slice(0, 500)}`);
    return problems;
  }
}

/**
 * Plays one sequence in a fresh world and answers the broken promises (empty when none).
 * @param {import('playwright-core').Browser} browser
 * @param {string} uiUrl
 * @param {string[]} steps
 */
export async function playSequence(browser, uiUrl, steps, { log = () => {} } = {}) {
  let world = new World(browser, uiUrl, { log });
  try {
    // Setting up is not under test: on a busy machine a sign-in may outlast a wait, so it gets a second go.
    try {
      await world.setup({ withBob: steps.some((x) => /^(switch|slowSwitch)$/.test(x)) });
    } catch (e) {
      const seen = await world.inPage(() => `status "${document.getElementById('status')?.textContent}", ${document.querySelectorAll('#notes .note-row').length} rows, login ${document.getElementById('login')?.hidden ? 'hidden' : 'shown'}: ${document.getElementById('login-error')?.textContent ?? ''}`);
      log(`  setting up failed, once more: ${String(e?.message ?? e).split('\n')[0]} (${seen})`);
      await world.close();
      world = new World(browser, uiUrl, { log });
      await world.setup({ withBob: steps.some((x) => /^(switch|slowSwitch)$/.test(x)) });
    }
    log(`  set up (${((Date.now() - world.started) / 1000).toFixed(1)} s)`);
    for (const step of steps) await world.play(step);
    await world.finish();
    log(`  finished (${((Date.now() - world.started) / 1000).toFixed(1)} s)`);
    const problems = await world.violations();
    reached.sequences++;
    if (!world.typed.length && !world.deleted.length) reached.empty++;
    reached.words += world.typed.length;
    reached.deleted += world.deleted.length;
    for (const k of world.kinds) reached.kinds[k] = (reached.kinds[k] ?? 0) + 1;
    log(`  checked ${world.typed.length} typed and ${world.deleted.length} deleted words; steps reached: ${[...world.kinds].join(', ')}`);
    return problems;
  } finally {
    await world.close();
  }
}

/**
 * The property: no sequence breaks either promise.
 * @param {import('playwright-core').Browser} browser
 * @param {string} uiUrl
 */
export function editSafety(browser, uiUrl, { minLength = 1, maxLength = 14, log = () => {} } = {}) {
  return fc.asyncProperty(sequenceArb(minLength, maxLength), async (steps) => {
    log(`sequence ${JSON.stringify(steps)}`);
    const before = reached.empty;
    const problems = await playSequence(browser, uiUrl, steps, { log });
    // A sequence that typed nothing checked nothing.
    if (reached.empty > before) problems.push('nothing was typed: the sequence checked no word');
    if (problems.length) {
      log(`  broken: ${problems.join('; ')}`);
      throw new Error(problems.join('\n'));
    }
  });
}
