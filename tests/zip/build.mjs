// Builds zip archives byte by byte for tests that need a particular structure
// (or a particular fault) that no tool writes on purpose.
import { deflateRawSync } from 'node:zlib';
import { crc32 } from '../../ui/zip.js';

const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };
const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b; };

// entries: { name, data, method = 8, flags, localExtra, zip64 (sizes and offset
// in the zip64 extra field), crc, size, compressedSize, offset (overrides) }.
// options: { prefix, comment, zip64End (zip64 end records), count, dirSize, dirOffset }.
export function buildZip(entries, options = {}) {
  const parts = [];
  let at = 0;
  const push = (buf) => { parts.push(buf); at += buf.length; };
  if (options.prefix) push(Buffer.from(options.prefix));
  const base = at;
  const central = [];
  for (const e of entries) {
    const data = Buffer.from(e.data ?? '');
    const method = e.method ?? 8;
    const packed = method === 8 ? deflateRawSync(data) : data;
    const name = Buffer.from(e.name);
    const crc = e.crc ?? crc32(data);
    const offset = at - base;
    const localExtra = Buffer.from(e.localExtra ?? []);
    push(Buffer.concat([u32(0x04034b50), u16(20), u16(e.flags ?? 0x800), u16(method), u32(0), u32(crc),
      u32(packed.length), u32(data.length), u16(name.length), u16(localExtra.length), name, localExtra]));
    push(packed);
    const size = e.size ?? data.length;
    const compressedSize = e.compressedSize ?? packed.length;
    const headerOffset = e.offset ?? offset;
    let extra = Buffer.alloc(0);
    let fields = [size, compressedSize, headerOffset];
    if (e.zip64) {
      extra = Buffer.concat([u16(1), u16(24), u64(size), u64(compressedSize), u64(headerOffset)]);
      fields = [0xffffffff, 0xffffffff, 0xffffffff];
    }
    central.push(Buffer.concat([u32(0x02014b50), u16(20), u16(20), u16(e.flags ?? 0x800), u16(method), u32(0),
      u32(crc), u32(fields[1]), u32(fields[0]), u16(name.length), u16(extra.length), u16(0), u16(0), u16(0), u32(0),
      u32(fields[2]), name, extra]));
  }
  const dirOffset = at - base;
  const dir = Buffer.concat(central);
  push(dir);
  const count = options.count ?? entries.length;
  const dirSize = options.dirSize ?? dir.length;
  const offset = options.dirOffset ?? dirOffset;
  if (options.zip64End) {
    const recordOffset = at - base;
    push(Buffer.concat([u32(0x06064b50), u64(44), u16(45), u16(45), u32(0), u32(0), u64(count), u64(count),
      u64(dirSize), u64(offset)]));
    push(Buffer.concat([u32(0x07064b50), u32(0), u64(options.recordOffset ?? recordOffset), u32(1)]));
  }
  const comment = Buffer.from(options.comment ?? '');
  const small = (n, max) => (options.zip64End ? max : Math.min(n, max));
  push(Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(small(count, 0xffff)), u16(small(count, 0xffff)),
    u32(small(dirSize, 0xffffffff)), u32(small(offset, 0xffffffff)), u16(comment.length), comment]));
  return Buffer.concat(parts);
}
