#!/usr/bin/env node
// An independent reader and writer of cache entry files, on Node's own AES-GCM,
// to check the C++ cache against: 12-byte nonce, ciphertext, 16-byte tag.
//   node cache-gcm.mjs open KEY_HEX FILE          prints the plaintext as base64; exit 1 when it does not open
//   node cache-gcm.mjs seal KEY_HEX FILE BASE64   writes the plaintext given as base64 into FILE
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const [mode, keyHex, file, data] = process.argv.slice(2);
const key = Buffer.from(keyHex ?? '', 'hex');
if (key.length !== 32 || !file || (mode !== 'open' && mode !== 'seal')) {
  console.error('usage: cache-gcm.mjs open|seal KEY_HEX FILE [BASE64]');
  process.exit(2);
}

if (mode === 'open') {
  const bytes = readFileSync(file);
  if (bytes.length < 28) process.exit(1);
  const decipher = createDecipheriv('aes-256-gcm', key, bytes.subarray(0, 12), { authTagLength: 16 });
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  try {
    const plain = Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]);
    process.stdout.write(plain.toString('base64'));
  } catch {
    process.exit(1);
  }
} else {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce, { authTagLength: 16 });
  const body = Buffer.concat([cipher.update(Buffer.from(data ?? '', 'base64')), cipher.final()]);
  writeFileSync(file, Buffer.concat([nonce, body, cipher.getAuthTag()]));
}
