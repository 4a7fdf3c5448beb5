'use strict';
// Test control: the same operations as a Node API (nas.control.name(args)) and
// over HTTPS as POST /__control/{name} with a JSON object in and out.

const { seed } = require('./seed');
const { clone } = require('./store');

const FAULT_ACTIONS = new Set(['delay', 'drip', 'hang', 'cut', 'cutMidway', 'status', 'body', 'json', 'large', 'error']);

function merge(target, patch) {
  for (const [k, v] of Object.entries(patch)) {
    if (v && typeof v === 'object' && !Array.isArray(v) && target[k] && typeof target[k] === 'object' && !Array.isArray(target[k]) && k !== 'apiTableOverride') {
      merge(target[k], v);
    } else {
      target[k] = clone(v);
    }
  }
  return target;
}

function makeControl(nas) {
  const c = {
    reset({ seed: name = 'demo', config } = {}) {
      nas.config = nas.defaultConfig();
      if (config) merge(nas.config, config);
      nas.sessions.clear();
      nas.loginRefusals.length = 0;
      nas.faults.length = 0;
      nas.log.length = 0;
      nas.errors.length = 0;
      nas.pinged.clear();
      nas.clockOffset = 0;
      seed(nas.store, name);
      return { seed: name };
    },

    config(patch = {}) {
      merge(nas.config, patch);
      return { config: clone(nas.config) };
    },

    // Creates or changes an account. otp: the two-step code it asks for (null: none);
    // refuse: a login refusal code answered for every correct password (null: none).
    account({ user, remove, password, otp, disabled, refuse, displayName, uid } = {}) {
      if (typeof user !== 'string' || !user) throw new Error('user is required');
      if (remove) {
        nas.store.users.delete(user);
        return {};
      }
      let u = nas.store.users.get(user);
      if (!u) {
        const maxUid = Math.max(1025, ...[...nas.store.users.values()].map((x) => x.uid));
        u = nas.store.addUser({ name: user, uid: uid ?? maxUid + 1, password: password ?? '' });
        if (!nas.store.defaultNotebook(user)) nas.store.addNotebook(user, { title: '', preset: true });
      }
      if (password !== undefined) u.password = password;
      if (otp !== undefined) u.otp = otp;
      if (disabled !== undefined) u.disabled = disabled;
      if (refuse !== undefined) u.refuse = refuse;
      if (displayName !== undefined) u.displayName = displayName;
      return { user: u.name, uid: u.uid, devices: [...u.devices] };
    },

    devices({ user, revoke } = {}) {
      const u = nas.store.users.get(user);
      if (!u) throw new Error(`no user ${user}`);
      if (revoke === true) u.devices.clear();
      else if (typeof revoke === 'string') u.devices.delete(revoke);
      return { devices: [...u.devices] };
    },

    // The next `times` sign-ins (null: all until cleared) answer `code`.
    refuseLogin({ code, times = 1 } = {}) {
      if (code === null || code === undefined) nas.loginRefusals.length = 0;
      else nas.loginRefusals.push({ code, times });
      return { pending: clone(nas.loginRefusals) };
    },

    // Current sessions answer `code` (105, 106, 107 or 119) from now on.
    expireSessions({ code = 106, user, sid } = {}) {
      let count = 0;
      for (const s of nas.sessions.values()) {
        if ((user && s.user !== user) || (sid && s.sid !== sid)) continue;
        s.forced = code;
        count++;
      }
      return { count };
    },

    sessions() {
      return { sessions: [...nas.sessions.values()].map(clone) };
    },

    // match: { host, path, api, method, httpMethod } (all optional; path is the
    // path without query); times: how many requests it applies to (null: all).
    fault({ match = {}, times = 1, action, ...rest } = {}) {
      if (!FAULT_ACTIONS.has(action)) throw new Error(`unknown fault action ${action}`);
      const f = { id: ++nas.faultSeq, match, times, action, ...rest };
      nas.faults.push(f);
      return { id: f.id };
    },

    clearFaults() {
      nas.faults.length = 0;
      return {};
    },

    log({ since = 0 } = {}) {
      return { entries: nas.log.filter((e) => e.seq > since) };
    },

    clearLog() {
      nas.log.length = 0;
      return {};
    },

    clock({ advance = 0 } = {}) {
      nas.clockOffset += advance;
      return { now: nas.store.now() };
    },

    quickconnect({ id, remove, ...settings } = {}) {
      const ids = nas.config.quickconnect.ids;
      if (remove) delete ids[id];
      else if (id) ids[id] = { ...(ids[id] || { region: 'relay', controlHost: 'ctl1.quickconnect.to', pingpongPath: '/webman/pingpong.cgi?action=cors&quickconnect=true', infoErrno: 0, tunnelErrno: 0, noControlHost: false, noRelay: false }), ...settings };
      return { quickconnect: clone(nas.config.quickconnect) };
    },

    // A summary of what a user sees, for assertions.
    state({ user = 'alice' } = {}) {
      const st = nas.store;
      return {
        now: st.now(),
        notebooks: [...st.notebooks.values()].filter((b) => st.bookAccess(user, b)).map((b) => st.notebookRecord(user, b)),
        notes: [...st.notes.values()].filter((n) => st.noteAccess(user, n)).map((n) => st.noteRecord(user, n, { content: true })),
        shortcuts: clone(st.shortcuts.get(user) || []),
        todos: clone(st.todos.get(user) || []),
      };
    },

    // One note as stored, with every kept version (file bytes left out).
    note({ object_id } = {}) {
      const n = nas.store.notes.get(object_id);
      if (!n) return { note: null };
      const out = clone({ ...n });
      out.files = Object.keys(n.attachment || {}).map((id) => {
        const f = nas.store.files.get(`${n.object_id}/${id}`);
        return { file_id: id, size: f.data.length, mime: f.mime, sha256: require('node:crypto').createHash('sha256').update(f.data).digest('hex') };
      });
      return { note: out };
    },

    errors() {
      return { errors: nas.errors.map((e) => String(e && e.stack)) };
    },
  };
  return c;
}

function matches(f, rec) {
  const m = f.match || {};
  if (m.host !== undefined && m.host.toLowerCase() !== rec.host) return false;
  if (m.path !== undefined && m.path !== rec.path) return false;
  if (m.api !== undefined && m.api !== rec.api) return false;
  if (m.method !== undefined && m.method !== rec.apiMethod) return false;
  if (m.httpMethod !== undefined && m.httpMethod !== rec.method) return false;
  return true;
}

// Finds the fault for a request and counts it used.
function takeFault(nas, rec) {
  const i = nas.faults.findIndex((f) => matches(f, rec));
  if (i < 0) return null;
  const f = nas.faults[i];
  if (f.times !== null && --f.times <= 0) nas.faults.splice(i, 1);
  return f;
}

module.exports = { makeControl, takeFault, merge };
