#!/usr/bin/env node
// Listing a multi-gigabyte zip64 archive and reading one entry at its far end.
// The archive is made sparse (no disk is used for its body): 100,000 stored
// entries whose data lies beyond 4 GiB, a zip64 directory, and one real entry
// written near the end. Prints the bytes the reader asked for against the
// file's size (must stay under 1 %), and the listing time against Python's
// zipfile listing the same archive.
//   node bench/zip64-directory.mjs [GiB=6] [ENTRIES=100000]
import { execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { unzip, crc32 } from '../ui/zip.js';
import { fdSource } from '../tests/zip/source.mjs';

const gib = Number(process.argv[2] ?? 6);
const count = Number(process.argv[3] ?? 100000);
const file = path.join(tmpdir(), `qh-zip64-bench-${process.pid}.zip`);
const size = gib * 2 ** 30;

const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b; };

// Every entry claims 40,000 bytes spread over the file from 4.5 GiB on; only the
// last one, the real one, has its local header and data written (listing reads
// no local header, and writing 100,000 of them would fill 100,000 disk blocks).
const ZEROS = 40000;
const zeroCrc = crc32(new Uint8Array(ZEROS));
const real = Buffer.from('the one real entry, at the far end of the archive\n');
const fd = openSync(file, 'w');
try {
  ftruncateSync(fd, size);
  const central = [];
  const spacing = Math.floor((size - 4.5 * 2 ** 30 - 64 * 2 ** 20) / count);
  for (let i = 0; i < count; i++) {
    const last = i === count - 1;
    const name = Buffer.from(last ? 'Takeout/Keep/real.txt' : `Takeout/Keep/${String(i).padStart(6, '0')}.jpg`);
    const data = last ? real : null;
    const length = last ? real.length : ZEROS;
    const crc = last ? crc32(real) : zeroCrc;
    const offset = 4.5 * 2 ** 30 + i * spacing;
    const local = Buffer.concat([u32(0x04034b50), u16(45), u16(0x800), u16(0), u32(0), u32(crc), u32(length), u32(length),
      u16(name.length), u16(0), name]);
    if (data) {
      writeSync(fd, local, 0, local.length, offset);
      writeSync(fd, data, 0, data.length, offset + local.length);
    }
    central.push(Buffer.concat([u32(0x02014b50), u16(45), u16(45), u16(0x800), u16(0), u32(0), u32(crc),
      u32(length), u32(length), u16(name.length), u16(12), u16(0), u16(0), u16(0), u32(0), u32(0xffffffff),
      name, u16(1), u16(8), u64(offset)]));
  }
  const dir = Buffer.concat(central);
  const dirOffset = size - dir.length - 56 - 20 - 22;
  const tail = Buffer.concat([
    dir,
    u32(0x06064b50), u64(44), u16(45), u16(45), u32(0), u32(0), u64(count), u64(count), u64(dir.length), u64(dirOffset),
    u32(0x07064b50), u32(0), u64(dirOffset + dir.length), u32(1),
    u32(0x06054b50), u16(0), u16(0), u16(0xffff), u16(0xffff), u32(0xffffffff), u32(0xffffffff), u16(0),
  ]);
  writeSync(fd, tail, 0, tail.length, dirOffset);
} finally {
  closeSync(fd);
}

try {
  const source = fdSource(file);
  const started = performance.now();
  const entries = await unzip(source);
  const listMs = performance.now() - started;
  const listed = source.bytesRead;
  const readStart = performance.now();
  const text = await entries.at(-1).text();
  const readMs = performance.now() - readStart;
  if (entries.length !== count || text !== real.toString()) throw new Error('the archive did not read back');

  const pyStart = performance.now();
  execFileSync('python3', ['-c', 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))', file]);
  const pyMs = performance.now() - pyStart;
  const du = execFileSync('du', ['-k', file]).toString().split('\t')[0];

  console.log(`archive: ${gib} GiB zip64 (${du} KB on disk), ${count} entries`);
  console.log(`listing: ${listMs.toFixed(0)} ms, ${source.reads} reads, ${listed} bytes = ${((listed / size) * 100).toFixed(3)} % of the file`);
  console.log(`reading the last entry: ${readMs.toFixed(1)} ms, ${source.bytesRead - listed} bytes more`);
  console.log(`Python zipfile listing the same: ${pyMs.toFixed(0)} ms   ratio ours/Python ${(listMs / pyMs).toFixed(2)}`);
  if (listed / size >= 0.01) { console.log('FAIL: read 1 % or more of the file'); process.exitCode = 1; }
  source.close();
} finally {
  rmSync(file, { force: true });
}
