// The zip reader on archives made here and now by real tools (Info-ZIP zip,
// 7-Zip, Python's zipfile), on damaged copies of them, and on structures built
// byte by byte; and what it reads of a file to list it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { deflateRawSync } from 'node:zlib';
import { unzip, readText } from '../../ui/zip.js';
import { openSource, memorySource } from './source.mjs';
import { buildZip } from './build.mjs';

let dir;
const tree = new Map();
before(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'qh-zip-'));
  const text = 'Keep notes, labels and photos.\n'.repeat(70000); // about 2 MB, packs well
  tree.set('notes/hello.txt', Buffer.from('Hello World\n'));
  tree.set('notes/empty.txt', Buffer.alloc(0));
  tree.set('photos/noise.bin', randomBytes(300000)); // does not pack
  tree.set('big/text.txt', Buffer.from(text));
  tree.set('Ünïcødé/日本語 ☃ 💩.txt', Buffer.from('名前\n'));
  for (const [name, data] of tree) {
    mkdirSync(path.join(dir, 'src', path.dirname(name)), { recursive: true });
    writeFileSync(path.join(dir, 'src', name), data);
  }
});
after(() => rmSync(dir, { recursive: true, force: true }));

const run = (cmd, args, input) => execFileSync(cmd, args, { cwd: path.join(dir, 'src'), input, stdio: ['pipe', 'pipe', 'pipe'] });

const PYTHON_WRITE = `
import sys, zipfile, os
mode, out = sys.argv[1], sys.argv[2]
class Unseekable:  # makes zipfile stream each entry with a data descriptor
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(out, 'wb') as raw:
    target = Unseekable(raw) if mode == 'stream' else raw
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as zf:
        if mode == 'comment':
            zf.comment = b'c' * 65535
        for folder, _, files in sorted(os.walk('.')):
            for name in sorted(files):
                path = os.path.join(folder, name)[2:]
                with open(path, 'rb') as f, zf.open(path, 'w', force_zip64=(mode == 'zip64')) as w:
                    w.write(f.read())
`;

const MAKERS = {
  'zip, deflated': (out) => run('zip', ['-q', '-r', out, '.']),
  'zip, stored': (out) => run('zip', ['-q', '-0', '-r', out, '.']),
  'zip, with a comment': (out) => { run('zip', ['-q', '-r', out, '.']); run('zip', ['-q', '-z', out], 'An archive comment\n'); },
  '7z, deflated': (out) => run('7z', ['a', '-tzip', '-bd', out, '.']),
  '7z, stored': (out) => run('7z', ['a', '-tzip', '-mx=0', '-bd', out, '.']),
  'Python, zip64 forced': (out) => run('python3', ['-c', PYTHON_WRITE, 'zip64', out]),
  'Python, streamed with data descriptors': (out) => run('python3', ['-c', PYTHON_WRITE, 'stream', out]),
  'Python, comment of 65535 bytes': (out) => run('python3', ['-c', PYTHON_WRITE, 'comment', out]),
};

async function contents(source) {
  const found = new Map();
  for (const entry of await unzip(source)) found.set(entry.name, Buffer.from(await entry.bytes()));
  return found;
}

test('archives made by zip, 7z and Python read back file for file', async () => {
  for (const [label, make] of Object.entries(MAKERS)) {
    const out = path.join(dir, `${label.replace(/\W+/g, '-')}.zip`);
    make(out);
    const found = await contents(await openSource(out));
    assert.deepEqual([...found.keys()].sort(), [...tree.keys()].sort(), label);
    for (const [name, data] of tree) assert.ok(found.get(name).equals(data), `${label}: ${name}`);
  }
});

test('listing reads the tail and the directory; an entry adds its header and data only', async () => {
  const out = path.join(dir, 'lazy.zip');
  run('zip', ['-q', '-r', out, '.']);
  const source = await openSource(out);
  const entries = await unzip(source);
  const listed = source.bytesRead;
  const bytes = readFileSync(out);
  const directorySize = bytes.readUInt32LE(bytes.length - 22 + 12);
  assert.ok(listed <= Math.min(bytes.length, 65577) + directorySize, `${listed} bytes read to list`);
  const hello = entries.find((e) => e.name === 'notes/hello.txt');
  await hello.bytes();
  assert.ok(source.bytesRead - listed <= 30 + 200 + hello.compressedSize, `${source.bytesRead - listed} bytes for one entry`);
});

// Damage done to a good archive, and the error each must give.
test('damaged archives each give their error quickly', async () => {
  const good = path.join(dir, 'good.zip');
  run('zip', ['-q', '-0', '-D', '-r', good, '.']); // no directory entries
  const bytes = readFileSync(good);
  const packed = path.join(dir, 'packed.zip');
  run('zip', ['-q', '-r', packed, 'big']);
  const packedBytes = readFileSync(packed);
  const eocd = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const dirOffset = bytes.readUInt32LE(eocd + 16);
  const firstName = bytes.toString('utf8', dirOffset + 46, dirOffset + 46 + bytes.readUInt16LE(dirOffset + 28));
  const edit = (from, fn) => { const b = Buffer.from(from); fn(b); return b; };
  const dataOf = (b, name) => {
    const at = b.indexOf(Buffer.from(name)) + name.length; // first copy: the local header's name
    return at + b.readUInt16LE(at - name.length - 2);
  };

  const cases = [
    ['cut in its last bytes', bytes.subarray(0, bytes.length - 10), 'damaged.zip is not a zip file'],
    ['cut in half', bytes.subarray(0, bytes.length >> 1), 'damaged.zip is not a zip file'],
    ['empty file', Buffer.alloc(0), 'damaged.zip is not a zip file'],
    ['front cut off', bytes.subarray(1000), 'damaged.zip is damaged'],
    ['wrong CRC in a stored entry', edit(bytes, (b) => { b[dataOf(b, 'notes/hello.txt')] ^= 1; }), 'notes/hello.txt is damaged in the archive'],
    ['flipped bits in deflated data', edit(packedBytes, (b) => { b[dataOf(b, 'big/text.txt') + 40] ^= 0xff; }), 'big/text.txt is damaged in the archive'],
    ['entry pointing past the end', edit(bytes, (b) => { b.writeUInt32LE(b.length + 1000, dirOffset + 42); }), `${firstName} is damaged in the archive`],
    ['entry data running past the end', edit(bytes, (b) => { b.writeUInt32LE(0x7fffffff, dirOffset + 20); b.writeUInt32LE(0x7fffffff, dirOffset + 24); }), `${firstName} is damaged in the archive`],
    ['entry pointing at the directory', edit(bytes, (b) => { b.writeUInt32LE(dirOffset, dirOffset + 42); }), `${firstName} is damaged in the archive`],
    ['directory claiming 65534 entries', edit(bytes, (b) => { b.writeUInt16LE(65534, eocd + 8); b.writeUInt16LE(65534, eocd + 10); }), 'damaged.zip is damaged'],
    ['directory larger than the file', edit(bytes, (b) => { b.writeUInt32LE(0xfffffff0, eocd + 12); }), 'damaged.zip is damaged'],
    ['directory starting at the end record', edit(bytes, (b) => { b.writeUInt32LE(eocd, eocd + 16); }), 'damaged.zip is damaged'],
    ['zip64 marker without a locator', edit(bytes, (b) => { b.writeUInt32LE(0xffffffff, eocd + 16); }), 'damaged.zip: unsupported zip'],
    ['split over two disks', edit(bytes, (b) => { b.writeUInt16LE(1, eocd + 4); }), 'damaged.zip: unsupported zip'],
    ['a directory header of another kind', edit(bytes, (b) => { b.writeUInt32LE(0x01014b50, dirOffset); }), 'damaged.zip is damaged'],
    ['a local header of another kind', edit(bytes, (b) => { b.writeUInt32LE(0x03034b50, 0); }), `${firstName} is damaged in the archive`],
  ];
  for (const [label, damaged, message] of cases) {
    const started = performance.now();
    let error;
    try {
      for (const entry of await unzip(memorySource(damaged, 'damaged.zip'))) {
        if (entry.name === message.split(' is ')[0]) await entry.bytes();
      }
    } catch (e) {
      error = e;
    }
    assert.equal(error, message, label);
    assert.ok(performance.now() - started < 5000, `${label} took too long`);
  }
});

test('zip64: sizes and offsets from the extra field; hostile directories end quickly', async () => {
  const entries = [
    { name: 'a.txt', data: 'first file\n' },
    { name: 'dir/', data: '', method: 0 },
    { name: 'b.txt', data: 'second file\n', zip64: true },
  ];
  const good = buildZip(entries, { zip64End: true, prefix: 'a self-extracting stub' });
  const found = await contents(memorySource(good));
  assert.deepEqual(Object.fromEntries([...found].map(([k, v]) => [k, v.toString()])),
    { 'a.txt': 'first file\n', 'b.txt': 'second file\n' });

  const hostile = [
    ['a zip64 directory claiming 2^40 entries', buildZip(entries, { zip64End: true, count: 2 ** 40 }), 'test.zip is damaged'],
    ['a zip64 directory of 2^50 bytes', buildZip(entries, { zip64End: true, dirSize: 2 ** 50 }), 'test.zip is damaged'],
    ['a zip64 locator pointing at itself', buildZip(entries, { zip64End: true, recordOffset: 0 }), null],
    ['a zip64 size beyond what JavaScript counts exactly',
      buildZip([{ name: 'x', data: 'x', zip64: true, size: 2 ** 60 }], { zip64End: true }), 'test.zip is damaged'],
  ];
  for (const [label, bytes, message] of hostile) {
    const started = performance.now();
    const outcome = await unzip(memorySource(bytes)).then(() => null, (e) => e);
    assert.equal(outcome, message, label);
    assert.ok(performance.now() - started < 5000, label);
  }
});

test('the data starts where the local header says, and no more is unpacked than promised', async () => {
  // A local header with a longer extra field than its directory record.
  const padded = buildZip([{ name: 'padded.txt', data: 'right place\n', localExtra: Buffer.alloc(300, 0x41) }]);
  const [entry] = await unzip(memorySource(padded));
  assert.equal(await entry.text(), 'right place\n');

  // 64 MB of zeros packs into about 64 KB; the directory promises 1000 bytes.
  const zeros = Buffer.alloc(64 << 20);
  const lying = buildZip([{ name: 'bomb.bin', data: zeros, size: 1000 }]);
  const before = process.memoryUsage().arrayBuffers;
  const started = performance.now();
  const [bomb] = await unzip(memorySource(lying));
  await assert.rejects(bomb.bytes(), (e) => e === 'bomb.bin is damaged in the archive');
  assert.ok(performance.now() - started < 5000);
  assert.ok(process.memoryUsage().arrayBuffers - before < 8 << 20, 'unpacked far past the promised size');

  // A size deflate cannot reach from that much data is refused before unpacking.
  const claim = buildZip([{ name: 'claim.bin', data: 'tiny', size: 4000000000 }]);
  const [big] = await unzip(memorySource(claim));
  assert.equal(big.size, 4000000000);
  await assert.rejects(big.bytes(), (e) => e === 'claim.bin is damaged in the archive');
  assert.ok(deflateRawSync(Buffer.from('tiny')).length < 10);
});

test('names: UTF-8 as written, directories left out, the order of the directory kept', async () => {
  const names = ['z-last-written-first.txt', 'folder/', 'folder/ä ö ü.txt', '七个房间.txt', 'emoji 😀.txt'];
  const zip = buildZip(names.map((name) => ({ name, data: name.endsWith('/') ? '' : name })));
  const entries = await unzip(memorySource(zip));
  assert.deepEqual(entries.map((e) => e.name), names.filter((n) => !n.endsWith('/')));
  for (const e of entries) assert.equal(await e.text(), e.name);
});

test('without a raw-deflate stream the reader asks for the unzipped export', async () => {
  const saved = globalThis.DecompressionStream;
  // A fresh copy of the module, so its one-time check sees the missing stream.
  globalThis.DecompressionStream = undefined;
  try {
    const fresh = await import(`../../ui/zip.js?without-stream`);
    await assert.rejects(fresh.unzip(memorySource(buildZip([]))),
      (e) => e === 'Unzip the export first, then choose the files in its Keep folder');
  } finally {
    globalThis.DecompressionStream = saved;
  }
});

test('a file that can no longer be read gives a sentence with its name', async () => {
  const zip = buildZip([{ name: 'a.txt', data: 'hello' }]);
  const good = memorySource(zip, 'gone.zip');
  const [entry] = await unzip(good);
  // The file changed or went away after it was picked: every read now fails.
  good.slice = () => ({ arrayBuffer: () => Promise.reject(new DOMException('The file could not be read.', 'NotReadableError')) });
  await assert.rejects(entry.bytes(), (e) => e === 'a.txt could not be read (The file could not be read.)');
  await assert.rejects(unzip(good), (e) => e === 'gone.zip could not be read (The file could not be read.)');
});

test('entries read whole as text have an absolute size cap', async () => {
  // A JSON file of 64 MB and a byte packs into about 64 KB: well within what
  // deflate can do, so only an absolute cap stops it being read whole.
  const over = Buffer.alloc((64 << 20) + 1, 0x20);
  const archive = buildZip([{ name: 'meta.json', data: over }, { name: 'ok.json', data: '{"a":1}' }]);
  const [big, ok] = await unzip(memorySource(archive));
  const before = process.memoryUsage().arrayBuffers;
  await assert.rejects(big.text(), (e) => e === 'meta.json is too large to read (more than 64 MB)');
  await assert.rejects(readText(big), (e) => e === 'meta.json is too large to read (more than 64 MB)');
  assert.ok(process.memoryUsage().arrayBuffers - before < 8 << 20, 'the entry was unpacked anyway');
  assert.equal(await ok.text(), '{"a":1}');
  // A loose file picked beside the archive is held to the same cap.
  const picked = { name: 'Keep/huge.json', size: (64 << 20) + 1, bytes: async () => assert.fail('read a file over the cap') };
  await assert.rejects(readText(picked), (e) => e === 'Keep/huge.json is too large to read (more than 64 MB)');
  assert.equal(await readText({ name: 'small.json', size: 2, bytes: async () => new Uint8Array([0x7b, 0x7d]) }), '{}');
});
