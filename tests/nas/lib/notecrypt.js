'use strict';
// Note Station's password-protected note body: base64 of "Salted__", an 8-byte
// salt and AES-256-CBC ciphertext of "NoTeStAtIoNMaGic" + HTML, with key and IV
// from OpenSSL's EVP_BytesToKey (MD5, one round).

const crypto = require('node:crypto');

const MAGIC = Buffer.from('NoTeStAtIoNMaGic', 'ascii');

function keyIv(password, salt) {
  const pass = Buffer.from(password, 'utf8');
  const md5 = (...parts) => crypto.createHash('md5').update(Buffer.concat(parts)).digest();
  const d1 = md5(pass, salt);
  const d2 = md5(d1, pass, salt);
  const d3 = md5(d2, pass, salt);
  return { key: Buffer.concat([d1, d2]), iv: d3 };
}

function encryptNote(html, password, salt = crypto.randomBytes(8)) {
  const { key, iv } = keyIv(password, salt);
  const c = crypto.createCipheriv('aes-256-cbc', key, iv);
  const body = Buffer.concat([c.update(Buffer.concat([MAGIC, Buffer.from(html, 'utf8')])), c.final()]);
  return Buffer.concat([Buffer.from('Salted__', 'ascii'), salt, body]).toString('base64');
}

// Returns the HTML, or null when the text is not an encrypted body that opens
// with this password.
function decryptNote(text, password) {
  const s = String(text).trim();
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(s) || s.length % 4 !== 0) return null;
  const raw = Buffer.from(s, 'base64');
  if (raw.length < 32 || raw.length % 16 !== 0 || raw.subarray(0, 8).toString('latin1') !== 'Salted__') return null;
  const { key, iv } = keyIv(password, raw.subarray(8, 16));
  try {
    const d = crypto.createDecipheriv('aes-256-cbc', key, iv);
    const plain = Buffer.concat([d.update(raw.subarray(16)), d.final()]);
    if (plain.length < 16 || !plain.subarray(0, 16).equals(MAGIC)) return null;
    return new TextDecoder('utf-8', { fatal: true }).decode(plain.subarray(16));
  } catch {
    return null;
  }
}

function looksEncrypted(text) {
  const s = String(text).trim();
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(s) || s.length % 4 !== 0) return false;
  const raw = Buffer.from(s, 'base64');
  return raw.length >= 32 && raw.length % 16 === 0 && raw.subarray(0, 8).toString('latin1') === 'Salted__';
}

module.exports = { encryptNote, decryptNote, looksEncrypted };
