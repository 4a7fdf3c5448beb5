#!/usr/bin/env node
'use strict';
const LOAD_START = performance.now();
// The test NAS: DSM with Note Station, and the QuickConnect service, over
// HTTPS on a loopback port. Use startNas() from tests, or run it by hand:
//   node tests/nas/server.js --port 5001 --seed demo

const fs = require('node:fs');
const path = require('node:path');
const https = require('node:https');
const http = require('node:http');

const { Store } = require('./lib/store');
const { readBody, parseUrlEncoded, parseMultipart, hostOf } = require('./lib/http');
const dsm = require('./lib/dsm');
const qc = require('./lib/quickconnect');
const { makeControl, takeFault } = require('./lib/control');
const { ACCOUNTS, ENCRYPTED_NOTE_PASSWORD } = require('./lib/seed');

const CERT_DIR = path.join(__dirname, 'certs');
const CERTS = {
  ca: fs.readFileSync(path.join(CERT_DIR, 'ca.pem')),
  server: { cert: fs.readFileSync(path.join(CERT_DIR, 'server.pem')), key: fs.readFileSync(path.join(CERT_DIR, 'server.key')) },
  selfsigned: { cert: fs.readFileSync(path.join(CERT_DIR, 'selfsigned.pem')), key: fs.readFileSync(path.join(CERT_DIR, 'selfsigned.key')) },
  impostor: { cert: fs.readFileSync(path.join(CERT_DIR, 'impostor.pem')), key: fs.readFileSync(path.join(CERT_DIR, 'impostor.key')) },
};

function defaultConfig() {
  return {
    noteStation: true, // false: the API table has no SYNO.NoteStation.* APIs
    authPath: 'entry.cgi',
    authMaxVersion: 7,
    apiTableOverride: {}, // API name -> entry fields merged into the table, or null to remove it
    strictParams: true, // unknown Note Station parameters answer 120
    requirePost: true, // writes and sign-in sent as GET answer 120
    sharingDisabled: false, // sharing calls answer 105
    deviceTokenField: 'device_id', // 'device_id', 'did' or 'both'
    ignoreDeviceTokens: false, // true: a known device still has to give its code
    sessionTtl: 0, // seconds of idleness after which a session answers 106 (0: never)
    uploadReplyShape: 'list', // multipart Note set: 'list' (data is the list) or 'object' ({data: [...]})
    logFileBytes: 1024 * 1024, // file parts up to this size are kept in the log as base64
    quickconnect: qc.defaultQuickConnect(),
  };
}

// The log entry of a request, and its multipart file parts (kept out of the log).
function record(nas, req, url, body, host) {
  let fileParts = [];
  const rec = {
    seq: ++nas.logSeq,
    time: Date.now(),
    method: req.method,
    host,
    path: url.pathname,
    query: parseUrlEncoded(url.search.slice(1)),
    form: [],
    parts: null,
    files: [],
    headers: { ...req.headers },
    rawHeaders: pairs(req.rawHeaders),
    contentType: req.headers['content-type'] || null,
    bodyBytes: body.length,
    api: undefined,
    version: undefined,
    apiMethod: undefined,
    status: null,
    reply: null,
  };
  const ct = (rec.contentType || '').toLowerCase();
  if (ct.startsWith('application/x-www-form-urlencoded')) {
    rec.form = parseUrlEncoded(body.toString('utf8'));
  } else if (ct.startsWith('multipart/form-data')) {
    try {
      const parts = parseMultipart(body, rec.contentType);
      rec.parts = parts.map((p) => (p.filename === undefined
        ? { name: p.name, value: p.data.toString('utf8'), contentType: p.contentType ?? null }
        : { name: p.name, filename: p.filename, size: p.data.length, contentType: p.contentType ?? null }));
      rec.form = parts.filter((p) => p.filename === undefined).map((p) => [p.name, p.data.toString('utf8')]);
      rec.files = parts.filter((p) => p.filename !== undefined).map((p) => ({
        name: p.name,
        filename: p.filename,
        size: p.data.length,
        contentType: p.contentType ?? null,
        sha256: require('node:crypto').createHash('sha256').update(p.data).digest('hex'),
        base64: p.data.length <= nas.config.logFileBytes ? p.data.toString('base64') : null,
      }));
      fileParts = parts.filter((p) => p.filename !== undefined);
    } catch (e) {
      rec.multipartError = e.message;
    }
  } else if (body.length) {
    rec.bodyText = body.length <= 65536 ? body.toString('utf8') : null;
  }
  const all = [...rec.query, ...rec.form];
  const get = (k) => { const f = all.find(([n]) => n === k); return f ? f[1] : undefined; };
  rec.api = get('api');
  rec.version = get('version');
  rec.apiMethod = get('method');
  return { rec, fileParts };
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

function text(status, body, type = 'text/html; charset=utf-8') {
  return { status, headers: { 'content-type': type }, body: Buffer.from(body) };
}

function route(nas, req, rec, fileParts, body, url) {
  const q = nas.config.quickconnect;
  const host = rec.host;
  if (qc.isQuickConnectHost(q, host)) return qc.serve(nas, host, req, body);

  let relay = null;
  let origin = `${req.socket.encrypted ? 'https' : 'http'}://${req.headers.host || 'localhost'}`;
  const r = qc.relayOf(q, host);
  if (r) {
    if (!r.settings) return text(404, '<h1>No such QuickConnect relay</h1>');
    relay = r;
    const base = `https://${host}`;
    origin = base;
    if (q.requireRelayOrigin) {
      const o = String(req.headers.origin || '').toLowerCase();
      const ref = String(req.headers.referer || '').toLowerCase().replace(/\/$/, '');
      if (o !== base || ref !== base) return text(403, '<h1>Forbidden: Origin and Referer must be the relay address</h1>');
    }
    if (url.pathname + url.search === r.settings.pingpongPath) {
      nas.pinged.add(r.id);
      return qc.pingReply();
    }
    if (q.requirePing && !nas.pinged.has(r.id)) return text(502, '<h1>Tunnel not open: ping first</h1>');
  }

  const m = /^\/webapi\/([^/]+)$/.exec(url.pathname);
  if (!m) return text(404, '<h1>Not Found</h1>');
  if (rec.multipartError) return dsm.refuse(120, `malformed multipart body: ${rec.multipartError}`);
  const fields = [...rec.query, ...rec.form];
  const files = fileParts.map((p) => ({ name: p.name, filename: p.filename, data: p.data }));
  return dsm.handle(nas, req, m[1], fields, files, { multipart: rec.parts !== null, relay, origin });
}

function largeBody(bytes, contentType) {
  if (!contentType.startsWith('application/json')) return Buffer.alloc(bytes, 0x61);
  const head = Buffer.from('{"success":true,"data":"');
  const tail = Buffer.from('"}');
  const buf = Buffer.alloc(Math.max(bytes, head.length + tail.length), 0x61);
  head.copy(buf, 0);
  tail.copy(buf, buf.length - tail.length);
  return buf;
}

// A large body written a piece at a time, each once the socket took the one
// before: what the client never read is never made. The log entry's reply
// tells, once the connection closes, how many bytes went to the socket
// (`handed`) and whether the client hung up before the end (`cutShort`).
function streamLarge(res, rec, total, contentType, withLength) {
  rec.status = 200;
  rec.reply = { contentType, bytes: total, handed: 0 };
  const json = contentType.startsWith('application/json');
  const head = Buffer.from(json ? '{"success":true,"data":"' : '');
  const tail = Buffer.from(json ? '"}' : '');
  const filler = Buffer.alloc(1 << 20, 0x61);
  let left = Math.max(0, total - head.length - tail.length);
  let stage = 0;
  const next = () => {
    if (stage === 0) {
      stage = 1;
      return head;
    }
    if (left > 0) {
      const n = Math.min(left, filler.length);
      left -= n;
      return filler.subarray(0, n);
    }
    if (stage === 1) {
      stage = 2;
      return tail;
    }
    return null;
  };
  res.on('close', () => { rec.reply.cutShort = !res.writableFinished; });
  res.writeHead(200, { 'content-type': contentType, ...(withLength ? { 'content-length': String(total) } : {}) });
  const pump = () => {
    for (;;) {
      if (res.destroyed) return;
      const piece = next();
      if (!piece) {
        res.end();
        return;
      }
      rec.reply.handed += piece.length;
      if (!res.write(piece)) {
        res.once('drain', pump);
        return;
      }
    }
  };
  pump();
}

function send(nas, res, reply) {
  const headers = { ...reply.headers, 'content-length': String(reply.body.length) };
  res.writeHead(reply.status, headers);
  res.end(reply.body);
}

function summarize(rec, reply) {
  rec.status = reply.status;
  const ct = String(reply.headers['content-type'] || '');
  if (ct.startsWith('application/json') && reply.body.length < 1 << 20) {
    try {
      const v = JSON.parse(reply.body.toString('utf8'));
      rec.reply = v && typeof v === 'object' && !Array.isArray(v) && 'success' in v
        ? { success: v.success, code: v.error ? v.error.code : null }
        : { json: true };
    } catch {
      rec.reply = { json: false };
    }
  } else {
    rec.reply = { contentType: ct, bytes: reply.body.length };
  }
}

async function onRequest(nas, req, res) {
  let body;
  try {
    body = await readBody(req);
  } catch {
    req.socket.destroy();
    return;
  }
  const url = new URL(req.url, 'https://placeholder');

  if (url.pathname.startsWith('/__control/')) {
    const name = url.pathname.slice('/__control/'.length);
    const fn = nas.control[name];
    let reply;
    if (!fn) {
      reply = dsm.json({ ok: false, error: `unknown control ${name}` }, 404);
    } else {
      try {
        const args = body.length ? JSON.parse(body.toString('utf8')) : {};
        reply = dsm.json({ ok: true, ...(await fn(args)) });
      } catch (e) {
        reply = dsm.json({ ok: false, error: e.message }, 400);
      }
    }
    send(nas, res, reply);
    return;
  }

  const { rec, fileParts } = record(nas, req, url, body, hostOf(req));
  nas.log.push(rec);
  const fault = takeFault(nas, rec);
  rec.fault = fault ? fault.action : null;

  if (fault) {
    switch (fault.action) {
      case 'cut':
        req.socket.destroy();
        return;
      case 'hang':
        nas.hanging.add(res);
        return;
      case 'delay':
        await new Promise((r) => setTimeout(r, fault.ms ?? 1000));
        break;
      case 'error': {
        const reply = dsm.refuse(fault.code ?? 100, 'set by test control');
        summarize(rec, reply);
        send(nas, res, reply);
        return;
      }
      case 'body': {
        const reply = { status: fault.status ?? 200, headers: { 'content-type': fault.contentType ?? 'text/html' }, body: Buffer.from(fault.body ?? '') };
        summarize(rec, reply);
        send(nas, res, reply);
        return;
      }
      case 'json': {
        const reply = { status: fault.status ?? 200, headers: { 'content-type': fault.contentType ?? 'application/json; charset=utf-8' }, body: Buffer.from(JSON.stringify(fault.value)) };
        summarize(rec, reply);
        send(nas, res, reply);
        return;
      }
      case 'large': {
        const ct = fault.contentType ?? 'application/json; charset=utf-8';
        if (fault.streamed) {
          streamLarge(res, rec, fault.bytes ?? 50 * 1024 * 1024, ct, fault.withLength ?? true);
          return;
        }
        const reply = { status: fault.status ?? 200, headers: { 'content-type': ct }, body: largeBody(fault.bytes ?? 50 * 1024 * 1024, ct) };
        rec.status = reply.status;
        rec.reply = { contentType: ct, bytes: reply.body.length };
        // Whether the client hung up before the whole body went out.
        res.on('close', () => { rec.reply.cutShort = !res.writableFinished; });
        send(nas, res, reply);
        return;
      }
      default:
        break;
    }
  }

  const reply = route(nas, req, rec, fileParts, body, url);
  if (fault && fault.action === 'status') reply.status = fault.status ?? 500;
  summarize(rec, reply);

  if (fault && fault.action === 'drip') {
    res.writeHead(reply.status, { ...reply.headers, 'content-length': String(reply.body.length) });
    const chunk = fault.chunkBytes ?? 1;
    let pos = 0;
    const timer = setInterval(() => {
      if (res.destroyed) {
        clearInterval(timer);
        return;
      }
      res.write(reply.body.subarray(pos, pos + chunk));
      pos += chunk;
      if (pos >= reply.body.length) {
        clearInterval(timer);
        nas.timers.delete(timer);
        res.end();
      }
    }, fault.intervalMs ?? 500);
    nas.timers.add(timer);
    return;
  }
  if (fault && fault.action === 'cutMidway') {
    res.writeHead(reply.status, { ...reply.headers, 'content-length': String(reply.body.length) });
    res.write(reply.body.subarray(0, Math.floor(reply.body.length / 2)), () => res.socket && res.socket.destroy());
    return;
  }
  send(nas, res, reply);
}

// options: port (0: a free one), host ('127.0.0.1'), seed ('demo', 'minimal',
// 'empty'), certificate ('ca': signed by the test CA; 'selfsigned'; 'impostor':
// another self-signed certificate for the same names), plain
// (true: HTTP without TLS), config (fields of defaultConfig to change).
async function startNas(options = {}) {
  const host = options.host ?? '127.0.0.1';
  if (!['127.0.0.1', '::1', 'localhost'].includes(host)) throw new Error('the test NAS listens on loopback only');
  const nas = {
    config: null,
    defaultConfig,
    store: null,
    sessions: new Map(),
    loginRefusals: [],
    faults: [],
    faultSeq: 0,
    log: [],
    logSeq: 0,
    errors: [],
    pinged: new Set(),
    hanging: new Set(),
    timers: new Set(),
    clockOffset: 0,
  };
  nas.store = new Store(() => Math.floor(Date.now() / 1000) + nas.clockOffset);
  nas.control = makeControl(nas);
  nas.control.reset({ seed: options.seed ?? 'demo', config: options.config });

  const handler = (req, res) => {
    onRequest(nas, req, res).catch((e) => {
      nas.errors.push(e);
      if (!res.headersSent) send(nas, res, dsm.refuse(100, String(e.message)));
      else res.destroy();
    });
  };
  const tls = options.certificate === 'selfsigned' || options.certificate === 'impostor'
    ? CERTS[options.certificate] : CERTS.server;
  const server = options.plain ? http.createServer(handler) : https.createServer({ ...tls }, handler);
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.keepAliveTimeout = 20000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, resolve);
  });
  const port = server.address().port;
  const urlHost = host === '::1' ? '[::1]' : host;
  return {
    port,
    host,
    url: `${options.plain ? 'http' : 'https'}://${urlHost}:${port}`,
    ca: CERTS.ca,
    caPath: path.join(CERT_DIR, 'ca.pem'),
    control: nas.control,
    store: nas.store,
    nas,
    get log() {
      return nas.log;
    },
    close() {
      for (const t of nas.timers) clearInterval(t);
      for (const res of nas.hanging) res.destroy();
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function parseArgs(argv) {
  const o = { port: 5001, seed: 'demo' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') o.port = Number(argv[++i]);
    else if (a === '--seed') o.seed = argv[++i];
    else if (a === '--host') o.host = argv[++i];
    else if (a === '--selfsigned') o.certificate = 'selfsigned';
    else if (a === '--impostor') o.certificate = 'impostor';
    else if (a === '--plain') o.plain = true;
    else if (a === '--no-notestation') o.config = { ...(o.config || {}), noteStation: false };
    else if (a === '--help' || a === '-h') o.help = true;
    else throw new Error(`unknown option ${a}`);
  }
  return o;
}

if (require.main === module) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write('usage: node tests/nas/server.js [--port N] [--seed demo|minimal|empty] [--host 127.0.0.1|::1|localhost] [--selfsigned] [--impostor] [--plain] [--no-notestation]\n');
    process.exit(0);
  }
  startNas(opts).then((nas) => {
    const a = ACCOUNTS.alice;
    const c = ACCOUNTS.carol;
    process.stdout.write(JSON.stringify({
      ready: true, startup_ms: Math.round(performance.now() - LOAD_START), process_ms: Math.round(performance.now()), port: nas.port, url: nas.url, ca: nas.caPath, user: a.name, password: a.password,
      otp_user: c.name, otp_password: c.password, otp_code: c.otp, quickconnect_id: 'quillnas',
    }) + '\n');
    process.stdout.write([
      `Test NAS listening on ${nas.url} (seed "${opts.seed}")`,
      `  Sign in as:        ${a.name} / ${a.password}`,
      `  Two-step account:  ${c.name} / ${c.password}, code ${c.otp}`,
      `  Encrypted note password: ${ENCRYPTED_NOTE_PASSWORD}`,
      `  Trust the CA in ${nas.caPath} (or allow the NAS's own certificate).`,
      '  Control API: POST /__control/{name} (see tests/nas/README.md). Ctrl+C stops it.',
      '',
    ].join('\n'));
    const stop = () => nas.close().then(() => process.exit(0));
    process.on('SIGINT', stop);
    process.on('SIGTERM', stop);
  }, (e) => {
    process.stderr.write(`could not start: ${e.message}\n`);
    process.exit(1);
  });
}

module.exports = { startNas, defaultConfig, CERTS, CERT_DIR };
