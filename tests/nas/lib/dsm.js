'use strict';
// DSM's web API front: SYNO.API.Info, SYNO.API.Auth, the session checks, and
// dispatch of Note Station calls. Every function here returns a reply object
// { status, headers, body } and never writes to the response itself.

const crypto = require('node:crypto');
const { E, DsmError } = require('./errors');
const NS = require('./notestation');

const RESERVED = new Set(['api', 'version', 'method', '_sid']);

function json(value, status = 200, headers = {}) {
  return {
    status,
    headers: { 'content-type': 'application/json; charset=utf-8', ...headers },
    body: Buffer.from(JSON.stringify(value)),
  };
}

function ok(data, headers) {
  return json(data === undefined ? { success: true } : { success: true, data }, 200, headers);
}

function refuse(code, detail) {
  const error = { code };
  if (detail) error.errors = { reason: detail };
  return json({ success: false, error });
}

// The API table as SYNO.API.Info answers it, after the test's overrides.
function apiTable(nas) {
  const cfg = nas.config;
  const t = {
    'SYNO.API.Info': { path: 'query.cgi', minVersion: 1, maxVersion: 1 },
    'SYNO.API.Auth': { path: cfg.authPath, minVersion: 1, maxVersion: cfg.authMaxVersion },
  };
  if (cfg.noteStation) {
    for (const [name, api] of Object.entries(NS.API)) {
      t[name] = { path: 'entry.cgi', minVersion: api.minVersion, maxVersion: api.maxVersion, requestFormat: 'JSON' };
    }
  }
  for (const [name, entry] of Object.entries(cfg.apiTableOverride || {})) {
    if (entry === null) delete t[name];
    else t[name] = { ...(t[name] || {}), ...entry };
  }
  return t;
}

function newSid() {
  return crypto.randomBytes(24).toString('base64url');
}

// ---------- sign-in ----------

function login(nas, params, relay) {
  const store = nas.store;
  const account = params.get('account');
  const passwd = params.get('passwd');
  if (account === undefined || passwd === undefined) return refuse(E.BAD_PARAM, 'account and passwd are required');

  const queued = nas.loginRefusals;
  if (queued.length) {
    const r = queued[0];
    if (r.times !== null && --r.times <= 0) queued.shift();
    return refuse(r.code, 'refused by test control');
  }

  const user = store.users.get(account);
  if (!user || user.password !== passwd) return refuse(E.LOGIN_WRONG);
  if (user.refuse) return refuse(user.refuse);
  if (user.disabled) return refuse(E.LOGIN_DISABLED);

  let newDevice = null;
  if (user.otp) {
    const deviceId = params.get('device_id');
    const knownDevice = deviceId !== undefined && user.devices.has(deviceId) && !nas.config.ignoreDeviceTokens;
    if (!knownDevice) {
      const code = params.get('otp_code');
      if (code === undefined || code === '') return refuse(E.OTP_REQUIRED);
      if (code !== user.otp) return refuse(E.OTP_WRONG);
      if (params.get('enable_device_token') === 'yes') {
        newDevice = crypto.randomBytes(16).toString('hex');
        user.devices.add(newDevice);
      }
    }
  }

  const sid = newSid();
  const synotoken = params.get('enable_syno_token') === 'yes' ? crypto.randomBytes(12).toString('base64url') : null;
  nas.sessions.set(sid, {
    sid,
    user: user.name,
    synotoken,
    created: store.now(),
    lastUsed: store.now(),
    forced: null,
    relay: relay ? relay.id : null,
    deviceName: params.get('device_name') ?? null,
    sessionName: params.get('session') ?? null,
  });
  const data = { is_portal_port: false };
  if (params.get('format') !== 'cookie') data.sid = sid;
  if (synotoken) data.synotoken = synotoken;
  if (newDevice) {
    const f = nas.config.deviceTokenField;
    if (f === 'device_id' || f === 'both') data.device_id = newDevice;
    if (f === 'did' || f === 'both') data.did = newDevice;
  }
  return ok(data, { 'set-cookie': [`id=${sid}; path=/; secure; HttpOnly`] });
}

// ---------- session ----------

function checkSession(nas, params, req) {
  const sid = params.get('_sid');
  if (sid === undefined || sid === '') throw new DsmError(E.NO_SID, 'no _sid');
  const s = nas.sessions.get(sid);
  if (!s) throw new DsmError(E.NO_SID, 'unknown _sid');
  if (s.forced) throw new DsmError(s.forced, 'session ended by test control');
  const ttl = nas.config.sessionTtl;
  if (ttl && nas.store.now() - s.lastUsed > ttl) {
    s.forced = E.SESSION_TIMEOUT;
    throw new DsmError(E.SESSION_TIMEOUT, 'session timed out');
  }
  if (s.synotoken !== null && req.headers['x-syno-token'] !== s.synotoken) {
    throw new DsmError(E.NO_SID, 'X-SYNO-TOKEN missing or wrong');
  }
  s.lastUsed = nas.store.now();
  return s;
}

// ---------- dispatch ----------

// req: the request; cgi: the file name under /webapi; fields: ordered
// [name, value] pairs (query, then form or multipart text parts); files: the
// multipart file parts; ctx: { multipart, relay, origin }.
function handle(nas, req, cgi, fields, files, ctx) {
  const params = new Map();
  for (const [k, v] of fields) {
    if (params.has(k)) return refuse(E.BAD_PARAM, `parameter ${k} sent twice`);
    params.set(k, v);
  }
  const apiName = params.get('api');
  const methodName = params.get('method');
  const versionText = params.get('version');
  if (apiName === undefined || methodName === undefined || versionText === undefined) {
    return refuse(E.NO_API_PARAMS, 'api, version and method are required');
  }
  const table = apiTable(nas);
  const entry = table[apiName];
  if (!entry || entry.path !== cgi) return refuse(E.NO_API, entry ? `${apiName} is not at ${cgi}` : undefined);
  if (!/^[0-9]+$/.test(versionText)) return refuse(E.BAD_VERSION, 'version is not a number');
  const version = Number(versionText);
  if (version < entry.minVersion || version > entry.maxVersion) return refuse(E.BAD_VERSION);

  if (apiName === 'SYNO.API.Info') {
    if (methodName !== 'query') return refuse(E.NO_METHOD);
    const q = params.get('query');
    if (q === undefined) return refuse(E.BAD_PARAM, 'query is required');
    if (q === 'all') return ok(table);
    const out = {};
    for (const name of q.split(',')) if (table[name]) out[name] = table[name];
    return ok(out);
  }

  if (apiName === 'SYNO.API.Auth') {
    if (methodName === 'login') {
      if (req.method !== 'POST' && nas.config.requirePost) return refuse(E.BAD_PARAM, 'login must be a POST');
      return login(nas, params, ctx.relay);
    }
    if (methodName === 'logout') {
      try {
        const s = checkSession(nas, params, req);
        nas.sessions.delete(s.sid);
        return ok();
      } catch (e) {
        return refuse(e.code, e.detail);
      }
    }
    return refuse(E.NO_METHOD);
  }

  const api = NS.API[apiName];
  if (!api) return refuse(E.NO_API);
  const method = api.methods[methodName];
  if (!method) return refuse(E.NO_METHOD);
  if (!method.versions.includes(version)) return refuse(E.BAD_VERSION, `${methodName} is not in version ${version}`);

  let session;
  try {
    session = checkSession(nas, params, req);
  } catch (e) {
    return refuse(e.code, e.detail);
  }
  if (method.write && req.method !== 'POST' && nas.config.requirePost) return refuse(E.BAD_PARAM, `${methodName} changes data: use POST`);
  if (ctx.multipart && !method.upload) return refuse(E.BAD_PARAM, 'multipart is only for Note set');
  if (api.sharing && nas.config.sharingDisabled) return refuse(E.PERMISSION, 'sharing is not allowed for this user');

  const p = {};
  for (const [k, text] of params) {
    if (RESERVED.has(k)) continue;
    const rule = method.params[k];
    if (rule === undefined) {
      if (nas.config.strictParams) return refuse(E.BAD_PARAM, `unknown parameter ${k}`);
      continue;
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      return refuse(E.BAD_PARAM, `${k} is not JSON text`);
    }
    const type = rule.replace('!', '');
    if (type !== 'any' && !isType(type, value)) return refuse(E.BAD_PARAM, `${k} must be ${type}`);
    p[k] = value;
  }
  for (const [k, rule] of Object.entries(method.params)) {
    if (rule.endsWith('!') && p[k] === undefined) return refuse(E.BAD_PARAM, `${k} is required`);
  }

  try {
    const result = method.run({
      store: nas.store,
      user: session.user,
      upload: ctx.multipart,
      files,
      listReply: nas.config.uploadReplyShape === 'list',
      origin: ctx.origin,
    }, p);
    if (method.raw) {
      const headers = { 'content-type': result.contentType, 'content-length': String(result.raw.length) };
      if (result.filename) headers['content-disposition'] = `attachment; filename*=UTF-8''${encodeURIComponent(result.filename)}`;
      return { status: 200, headers, body: result.raw };
    }
    return ok(result);
  } catch (e) {
    if (e instanceof DsmError) return refuse(e.code, e.detail);
    nas.errors.push(e);
    return refuse(E.UNKNOWN, String(e && e.message));
  }
}

function isType(type, v) {
  switch (type) {
    case 'str': return typeof v === 'string';
    case 'bool': return typeof v === 'boolean';
    case 'int': return Number.isInteger(v);
    case 'obj': return v !== null && typeof v === 'object' && !Array.isArray(v);
    case 'list': return Array.isArray(v);
    default: return false;
  }
}

module.exports = { handle, apiTable, json, ok, refuse };
