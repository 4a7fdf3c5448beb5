'use strict';
// A small HTTPS client for the test NAS's own tests: it sends requests the way
// the program does (parameters as JSON text, X-SYNO-TOKEN, _sid) and can
// address virtual hosts (QuickConnect) on the loopback port through SNI.

const https = require('node:https');
const http = require('node:http');
const { startNas } = require('../server');

function request(nas, { method = 'GET', path = '/', host, headers = {}, body, timeout = 10000, ca } = {}) {
  return new Promise((resolve, reject) => {
    const plain = nas.url.startsWith('http:');
    const opts = {
      host: nas.host,
      port: nas.port,
      method,
      path,
      headers: { ...headers },
      agent: false,
    };
    if (!plain) {
      opts.ca = ca ?? nas.ca;
      opts.servername = host ?? (nas.host === '127.0.0.1' || nas.host === '::1' ? undefined : nas.host);
      if (host) opts.servername = host;
    }
    if (host) opts.headers.host = host;
    if (body !== undefined) opts.headers['content-length'] = Buffer.byteLength(body);
    const req = (plain ? http : https).request(opts, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        let json;
        try {
          json = JSON.parse(buf.toString('utf8'));
        } catch {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, json });
      });
      res.on('error', reject);
      res.on('aborted', () => reject(new Error('connection cut')));
    });
    // A deadline for the whole exchange, like the program's request time-out.
    const timer = setTimeout(() => {
      reject(new Error('timed out'));
      req.destroy();
    }, timeout);
    req.on('close', () => clearTimeout(timer));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function form(pairs) {
  return pairs.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&');
}

// JSON text with object members in ascending order, as the program sends it.
function canonical(v) {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v && typeof v === 'object') return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`).join(',')}}`;
  return JSON.stringify(v);
}

async function login(nas, user = 'alice', password = 'Harbour-7', extra = [], opts = {}) {
  const pairs = [
    ['api', 'SYNO.API.Auth'], ['version', String(opts.version ?? 7)], ['method', 'login'],
    ['account', user], ['passwd', password], ['session', 'NoteStation'], ['format', 'sid'],
    ['enable_syno_token', 'yes'], ['device_name', 'Quillhaven'], ...extra,
  ];
  const r = await request(nas, {
    method: 'POST', path: '/webapi/entry.cgi', host: opts.host,
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-syno-token': '', ...(opts.headers || {}) },
    body: form(pairs),
  });
  return { ...r, sid: r.json?.data?.sid, synotoken: r.json?.data?.synotoken };
}

// Calls a Note Station method as the program's `api` command does.
async function call(nas, session, api, version, method, params = {}, { post = false, host, headers = {}, path = '/webapi/entry.cgi', timeout } = {}) {
  const pairs = [['api', api.startsWith('SYNO.') ? api : `SYNO.NoteStation.${api}`], ['version', String(version)], ['method', method]];
  for (const k of Object.keys(params).sort()) pairs.push([k, canonical(params[k])]);
  if (session && session.sid) pairs.push(['_sid', session.sid]);
  const h = { 'x-syno-token': session?.synotoken ?? '', ...headers };
  const r = post
    ? await request(nas, { method: 'POST', path, host, headers: { ...h, 'content-type': 'application/x-www-form-urlencoded' }, body: form(pairs), timeout })
    : await request(nas, { method: 'GET', path: `${path}?${form(pairs)}`, host, headers: h, timeout });
  return r;
}

// The envelope's data, or throws "DSM error {code}" like the program.
async function ns(nas, session, api, version, method, params, opts) {
  const r = await call(nas, session, api, version, method, params, opts);
  if (r.json && r.json.success === true) return r.json.data ?? null;
  const e = new Error(`DSM error ${JSON.stringify(r.json?.error?.code ?? null)}`);
  e.code = r.json?.error?.code;
  e.reply = r.json;
  throw e;
}

function multipart(parts, boundary = '----qhtest' + Math.random().toString(16).slice(2)) {
  const bufs = [];
  for (const p of parts) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${p.name}"`;
    if (p.filename !== undefined) head += `; filename="${p.filename}"`;
    head += '\r\n';
    if (p.contentType) head += `Content-Type: ${p.contentType}\r\n`;
    bufs.push(Buffer.from(head + '\r\n'), Buffer.isBuffer(p.value) ? p.value : Buffer.from(String(p.value)), Buffer.from('\r\n'));
  }
  bufs.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(bufs), contentType: `multipart/form-data; boundary=${boundary}` };
}

// The program's attach request: text parts, file parts, then the descriptors.
async function upload(nas, session, { objectId, ver, token, files, host, headers = {} }) {
  const parts = [
    { name: 'api', value: 'SYNO.NoteStation.Note' }, { name: 'version', value: '3' }, { name: 'method', value: 'set' },
    { name: 'object_id', value: JSON.stringify(objectId) }, { name: 'ver', value: JSON.stringify(ver) },
    { name: 'check_conflict', value: 'true' }, { name: 'commit_msg', value: '{"device":"desktop"}' },
  ];
  if (token !== undefined) parts.push({ name: 'token', value: JSON.stringify(token) });
  const descriptors = [];
  files.forEach((f, i) => {
    const d = { action: 'create', format: 'raw', name: f.name };
    if (f.ref !== undefined) d.ref = f.ref;
    d.rotate = true;
    descriptors.push(d);
    parts.push({ name: `file${i}`, filename: f.name, value: f.data });
  });
  parts.push({ name: 'attachment', value: JSON.stringify(descriptors) });
  const mp = multipart(parts);
  return request(nas, {
    method: 'POST', path: `/webapi/entry.cgi?_sid=${encodeURIComponent(session.sid)}`, host,
    headers: { 'content-type': mp.contentType, 'x-syno-token': session.synotoken, ...headers },
    body: mp.body,
  });
}

function download(nas, session, { objectId, fileId, token, thumb }) {
  const pairs = [['api', 'SYNO.NoteStation.Note'], ['version', '3'], ['method', 'download'],
    ['object_id', JSON.stringify(objectId)], ['file_id', JSON.stringify(fileId)], ['format', '"raw"']];
  if (token !== undefined) pairs.push(['token', JSON.stringify(token)]);
  if (thumb) pairs.push(['thumb', 'true']);
  pairs.push(['_sid', session.sid]);
  return request(nas, { path: `/webapi/entry.cgi?${form(pairs)}`, headers: { 'x-syno-token': session.synotoken } });
}

// Starts a NAS for one test; at its end the NAS must have met no exception of its own.
async function withNas(t, options = {}) {
  const nas = await startNas({ seed: 'demo', ...options });
  t.after(async () => {
    const { errors } = nas.control.errors();
    await nas.close();
    if (errors.length) throw new Error(`the test NAS failed inside:\n${errors.join('\n')}`);
  });
  return nas;
}

module.exports = { request, form, canonical, login, call, ns, multipart, upload, download, withNas };
