'use strict';
// Request reading for the test NAS: ordered query and form fields, and a
// multipart/form-data parser (the NAS must see exactly what the client sent).

const MAX_BODY = 200 * 1024 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Ordered [name, value] pairs of a form-urlencoded text. A malformed escape is
// kept as it was rather than dropping the field.
function parseUrlEncoded(text) {
  const out = [];
  if (!text) return out;
  for (const piece of text.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const rawName = eq < 0 ? piece : piece.slice(0, eq);
    const rawValue = eq < 0 ? '' : piece.slice(eq + 1);
    out.push([decode(rawName), decode(rawValue)]);
  }
  return out;
}

function decode(s) {
  const plus = s.replace(/\+/g, ' ');
  try {
    return decodeURIComponent(plus);
  } catch {
    return plus;
  }
}

function headerParams(value) {
  // 'form-data; name="a"; filename="b.jpg"' -> { '': 'form-data', name: 'a', filename: 'b.jpg' }
  const out = {};
  const re = /;\s*([^=;\s]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g;
  out[''] = value.split(';')[0].trim().toLowerCase();
  let m;
  while ((m = re.exec(value))) {
    const v = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3].trim();
    out[m[1].toLowerCase()] = v;
  }
  return out;
}

// Parts in order: { name, filename (or undefined), headers, contentType, data: Buffer }.
// Throws on a body that is not well-formed multipart.
function parseMultipart(body, contentType) {
  const params = headerParams(contentType);
  const boundary = params.boundary;
  if (!boundary) throw new Error('multipart without boundary');
  const delim = Buffer.from('--' + boundary);
  const parts = [];
  let pos = body.indexOf(delim);
  if (pos !== 0) {
    if (pos < 0) throw new Error('boundary not found');
  }
  pos += delim.length;
  for (;;) {
    if (body.subarray(pos, pos + 2).toString() === '--') break; // closing delimiter
    if (body.subarray(pos, pos + 2).toString() !== '\r\n') throw new Error('bad delimiter line');
    pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) throw new Error('part without header end');
    const headers = {};
    for (const line of body.subarray(pos, headEnd).toString('utf8').split('\r\n')) {
      const c = line.indexOf(':');
      if (c < 0) throw new Error('bad part header');
      headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
    }
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delim]), headEnd + 4);
    if (next < 0) throw new Error('unterminated part');
    const disp = headerParams(headers['content-disposition'] || '');
    if (disp[''] !== 'form-data' || disp.name === undefined) throw new Error('part without form-data name');
    parts.push({
      name: disp.name,
      filename: disp.filename,
      headers,
      contentType: headers['content-type'],
      data: body.subarray(headEnd + 4, next),
    });
    pos = next + 2 + delim.length;
  }
  return parts;
}

function hostOf(req) {
  let h = String(req.headers.host || '').toLowerCase();
  if (h.startsWith('[')) return h.slice(0, h.indexOf(']') + 1);
  const c = h.lastIndexOf(':');
  if (c >= 0) h = h.slice(0, c);
  return h;
}

module.exports = { readBody, parseUrlEncoded, parseMultipart, headerParams, hostOf };
