// Shared by the crash and full-disk tests: the files the atomic write makes
// (a cache entry, a local note, accounts.json) and how to read them back.
import { execFileSync } from 'node:child_process';
import { createDecipheriv } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

export const ACCOUNT = { url: 'https://nas.example:5001', user: 'alice', ticket: 1 };
export const NOTE_ID = 'note1';
export const CACHE_NAME = 'note:note1';

// Temporaries of the atomic write: ".{name}.{16 hex}.tmp".
export const isTemporary = (name) => /^\..+\.[0-9a-f]{16}\.tmp$/.test(name);

export function appData(home) {
  return path.join(home, 'data', 'net.corvale.quillhaven');
}

export function temporariesUnder(folder) {
  if (!existsSync(folder)) return [];
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && isTemporary(entry.name)) found.push(path.join(entry.path ?? entry.parentPath, entry.name));
  }
  return found;
}

// The cache key the bridge made in the keychain.
export function cacheKey() {
  const hex = execFileSync('secret-tool', ['lookup', 'service', 'Quillhaven', 'account', 'cache-key'], {
    encoding: 'utf8',
  }).trim();
  return Buffer.from(hex, 'hex');
}

// Every entry file in the account cache folders, opened: null when it does not open.
export function cacheEntries(home, key) {
  const root = path.join(appData(home), 'cache');
  if (!existsSync(root)) return [];
  const entries = [];
  for (const account of readdirSync(root)) {
    for (const name of readdirSync(path.join(root, account))) {
      if (!name.endsWith('.bin') || isTemporary(name)) continue;
      const bytes = readFileSync(path.join(root, account, name));
      let plain = null;
      try {
        const decipher = createDecipheriv('aes-256-gcm', key, bytes.subarray(0, 12), { authTagLength: 16 });
        decipher.setAuthTag(bytes.subarray(bytes.length - 16));
        plain = Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString();
      } catch {
        plain = null;
      }
      entries.push(plain);
    }
  }
  return entries;
}

export function noteFile(home) {
  return path.join(appData(home), 'local', 'notes', `${NOTE_ID}.json`);
}

export function accountsFile(home) {
  return path.join(appData(home), 'accounts.json');
}

export function readIfThere(file) {
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
}

// The same note text and account list the program writes, for content `text`.
export const noteJson = (text) => JSON.stringify({ object_id: NOTE_ID, content: text });
// Keys in sorted order, as accounts.json is written.
export const accountList = (text) => [{ note: text, url: ACCOUNT.url, user: ACCOUNT.user }];
export const accountsText = (text) => JSON.stringify(accountList(text));
