// Reads zip archives lazily: the tail and the central directory when the archive
// is opened, an entry's bytes only when that entry is asked for. A Takeout export
// of several gigabytes is never loaded whole, and a damaged or hostile archive
// ends in one clear sentence instead of a hang or a huge allocation.
//
// Handles stored and deflated entries (deflate through the web engine's
// DecompressionStream), zip64, entries streamed with data descriptors (their
// sizes and CRC are taken from the central directory), names in UTF-8, and data
// prepended to the archive (self-extracting stubs).

/**
 * What the reader needs of a file: a Blob (a picked File, or a Blob made in
 * memory) or anything shaped like one.
 * @typedef {{ size: number, name?: string, slice(start?: number, end?: number): Blob }} ZipSource
 */

/**
 * One file inside an archive.
 * @typedef {object} ZipEntry
 * @property {string} name the full path inside the archive, "/" between folders
 * @property {number} size the size of its data once unpacked, in bytes
 * @property {number} compressedSize its size inside the archive
 * @property {number} method 0 stored, 8 deflated (any other is listed but cannot be read)
 * @property {() => Promise<Blob>} blob reads and checks its data (CRC-32 and size)
 * @property {() => Promise<Uint8Array<ArrayBuffer>>} bytes the same, as bytes
 * @property {() => Promise<string>} text the same, decoded as UTF-8; refused over TEXT_MAX
 */

const EOCD = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_EOCD = 0x06064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const TAIL = 65557 + 20; // end record + longest comment + zip64 locator
const MAX32 = 0xffffffff;
// Deflate cannot expand data by more than about 1032 to 1; a size beyond that is
// a lie and would only make us allocate for nothing.
const DEFLATE_MAX_RATIO = 1032;

const utf8 = new TextDecoder('utf-8');

/**
 * Entries read whole as text (a note's JSON, a backup's metadata) are at most
 * this large: a real one is far smaller, and a hostile archive must not make
 * us unpack gigabytes into memory to find out.
 */
export const TEXT_MAX = 64 << 20;

/**
 * An entry's data as UTF-8 text, or a sentence when it is over TEXT_MAX.
 * Takes a zip entry or a picked file shaped like one.
 * @param {{ name: string, size: number, bytes(): Promise<Uint8Array> }} entry
 * @returns {Promise<string>}
 */
export async function readText(entry) {
  if (!(entry.size <= TEXT_MAX)) throw `${entry.name} is too large to read (more than ${TEXT_MAX >> 20} MB)`;
  return utf8.decode(await entry.bytes());
}

/** @param {ZipSource} file */
const label = (file) => file.name || 'The archive';

/**
 * @param {ZipSource} file
 * @param {number} start
 * @param {number} end
 */
async function read(file, start, end) {
  return new DataView(await file.slice(start, end).arrayBuffer());
}

/**
 * Lists the files of a zip archive (directories left out) in the order its
 * central directory gives them. Reads only the tail and the central directory.
 *
 * Errors are sentences for the person: "{file} is not a zip file",
 * "{file}: unsupported zip", "{file} is damaged", and, from an entry's data,
 * "{entry}: unsupported compression", "{entry} is encrypted",
 * "{entry} is damaged in the archive".
 *
 * @param {ZipSource} file
 * @returns {Promise<ZipEntry[]>}
 */
export async function unzip(file) {
  try {
    return await listEntries(file);
  } catch (error) {
    throw readFailure(error, label(file));
  }
}

/**
 * Our own failures are sentences already; the file system's (a file changed
 * or removed since it was picked, memory refused) get the file's name.
 * @param {unknown} error
 * @param {string} name
 */
function readFailure(error, name) {
  if (typeof error === 'string') return error;
  const detail = error instanceof Error ? error.message : String(error);
  return `${name} could not be read${detail ? ` (${detail})` : ''}`;
}

/** @param {ZipSource} file */
async function listEntries(file) {
  if (typeof DecompressionStream !== 'function' || !deflateRawSupported()) {
    throw 'Unzip the export first, then choose the files in its Keep folder';
  }
  const name = label(file);
  const notZip = `${name} is not a zip file`;
  const damaged = `${name} is damaged`;
  const unsupported = `${name}: unsupported zip`;
  const fileSize = file.size;

  const tailStart = Math.max(0, fileSize - TAIL);
  const tail = await read(file, tailStart, fileSize);
  let at = -1;
  for (let i = tail.byteLength - 22; i >= 0; i--) {
    if (tail.getUint32(i, true) === EOCD) { at = i; break; }
  }
  if (at < 0) throw notZip;
  const eocdPos = tailStart + at;

  let count = tail.getUint16(at + 10, true);
  let dirSize = tail.getUint32(at + 12, true);
  let dirOffset = tail.getUint32(at + 16, true);
  // Where the directory must end if nothing sits between it and the end records.
  let dirEnd = eocdPos;
  if (dirOffset === MAX32 || count === 0xffff || dirSize === MAX32) {
    if (at < 20 || tail.getUint32(at - 20, true) !== ZIP64_LOCATOR) throw unsupported;
    if (tail.getUint32(at - 20 + 4, true) !== 0 || tail.getUint32(at - 20 + 16, true) > 1) throw unsupported;
    const locatorPos = eocdPos - 20;
    const stated = u64(tail, at - 20 + 8);
    // The record normally sits at the stated offset; with data prepended to the
    // archive it still sits right before the locator.
    let record = null;
    let recordPos = 0;
    for (const pos of [stated, locatorPos - 56]) {
      if (pos === null || pos < 0 || pos + 56 > locatorPos) continue;
      const view = await read(file, pos, pos + 56);
      if (view.getUint32(0, true) === ZIP64_EOCD) { record = view; recordPos = pos; break; }
    }
    if (!record) throw damaged;
    if (record.getUint32(16, true) !== 0 || record.getUint32(20, true) !== 0) throw unsupported;
    const c = u64(record, 32);
    const s = u64(record, 40);
    const o = u64(record, 48);
    if (c === null || s === null || o === null) throw damaged;
    count = c;
    dirSize = s;
    dirOffset = o;
    dirEnd = recordPos;
  } else if (tail.getUint16(at + 4, true) !== 0 || tail.getUint16(at + 6, true) !== 0) {
    throw unsupported; // split over several disks
  }
  if (count === 0) return [];
  // Every directory header takes at least 46 bytes.
  if (count * 46 > dirSize) throw damaged;
  if (dirSize > dirEnd) throw damaged;

  // Archives with data in front of them (self-extracting stubs) keep offsets that
  // count from the archive's own start: shift them by what was put in front.
  let shift = dirEnd - dirSize - dirOffset;
  if (shift < 0) shift = 0;
  let dirStart = dirOffset + shift;
  if (dirStart + dirSize > dirEnd) throw damaged;
  let dir = await read(file, dirStart, dirStart + dirSize);
  if (shift > 0 && (dir.byteLength < 4 || dir.getUint32(0, true) !== CENTRAL)) {
    // Not prepended data after all: the directory is where it says it is, and
    // something else lies between it and the end record.
    shift = 0;
    dirStart = dirOffset;
    dir = await read(file, dirStart, dirStart + dirSize);
  }

  /** @type {ZipEntry[]} */
  const entries = [];
  let pos = 0;
  let seen = 0;
  while (seen < count && pos + 46 <= dir.byteLength && dir.getUint32(pos, true) === CENTRAL) {
    const flags = dir.getUint16(pos + 8, true);
    const method = dir.getUint16(pos + 10, true);
    const crc = dir.getUint32(pos + 16, true);
    let compressedSize = dir.getUint32(pos + 20, true);
    let size = dir.getUint32(pos + 24, true);
    const nameLength = dir.getUint16(pos + 28, true);
    const extraLength = dir.getUint16(pos + 30, true);
    const commentLength = dir.getUint16(pos + 32, true);
    const disk = dir.getUint16(pos + 34, true);
    let offset = dir.getUint32(pos + 42, true);
    const next = pos + 46 + nameLength + extraLength + commentLength;
    if (next > dir.byteLength) throw damaged;
    const entryName = utf8.decode(new Uint8Array(dir.buffer, dir.byteOffset + pos + 46, nameLength));

    if (size === MAX32 || compressedSize === MAX32 || offset === MAX32 || disk === 0xffff) {
      const z = zip64Extra(dir, pos + 46 + nameLength, extraLength);
      if (!z) throw damaged;
      let k = 0;
      const take = () => (k + 8 <= z.length ? u64(dir, z.start + (k += 8) - 8) : null);
      if (size === MAX32) size = take() ?? -1;
      if (compressedSize === MAX32) compressedSize = take() ?? -1;
      if (offset === MAX32) offset = take() ?? -1;
      if (size < 0 || compressedSize < 0 || offset < 0) throw damaged;
    } else if (disk !== 0) {
      throw unsupported;
    }
    pos = next;
    seen++;
    if (entryName.endsWith('/')) continue;
    entries.push(entry(file, {
      name: entryName, flags, method, crc, size, compressedSize, offset: offset + shift,
      headerGuess: 30 + nameLength + extraLength,
    }));
  }
  if (seen < count) throw damaged;
  return entries;
}

/**
 * @typedef {object} Header what the central directory says of one file
 * @property {string} name
 * @property {number} flags
 * @property {number} method
 * @property {number} crc
 * @property {number} size
 * @property {number} compressedSize
 * @property {number} offset of its local header
 * @property {number} headerGuess the local header's likely length (most writers repeat the directory's name and extra field)
 */

/**
 * @param {ZipSource} file
 * @param {Header} h
 * @returns {ZipEntry}
 */
function entry(file, h) {
  // Nothing is kept: each call reads the data again, so a large entry is held
  // only as long as its caller holds it.
  const bytes = () => readEntry(file, h).catch((error) => {
    throw readFailure(error, h.name);
  });
  /** @type {ZipEntry} */
  const found = {
    name: h.name,
    size: h.size,
    compressedSize: h.compressedSize,
    method: h.method,
    blob: async () => new Blob([await bytes()]),
    bytes,
    text: () => readText(found),
  };
  return found;
}

// Entries packed into at most this much are read with one request (header and
// data together) and unpacked from memory; larger ones are streamed from the file.
const ONE_READ = 8 << 20;

/**
 * @param {ZipSource} file
 * @param {Header} h
 * @returns {Promise<Uint8Array<ArrayBuffer>>}
 */
async function readEntry(file, h) {
  const damaged = `${h.name} is damaged in the archive`;
  if (h.method !== 0 && h.method !== 8) throw `${h.name}: unsupported compression`;
  if (h.flags & 0x41) throw `${h.name} is encrypted`;
  if (h.offset + 30 > file.size) throw damaged;

  /** @type {Uint8Array<ArrayBuffer> | null} */
  let packed = null;
  let start;
  if (h.compressedSize <= ONE_READ) {
    const chunk = new Uint8Array(await file.slice(h.offset, Math.min(file.size, h.offset + h.headerGuess + 64 + h.compressedSize)).arrayBuffer());
    const local = new DataView(chunk.buffer);
    if (local.getUint32(0, true) !== LOCAL) throw damaged;
    const at = 30 + local.getUint16(26, true) + local.getUint16(28, true);
    start = h.offset + at;
    if (start + h.compressedSize > file.size) throw damaged;
    packed = at + h.compressedSize <= chunk.length
      ? chunk.subarray(at, at + h.compressedSize)
      : new Uint8Array(await file.slice(start, start + h.compressedSize).arrayBuffer());
  } else {
    const local = await read(file, h.offset, h.offset + 30);
    if (local.getUint32(0, true) !== LOCAL) throw damaged;
    start = h.offset + 30 + local.getUint16(26, true) + local.getUint16(28, true);
    if (start + h.compressedSize > file.size) throw damaged;
  }

  if (h.method === 0) {
    if (h.size !== h.compressedSize) throw damaged;
    const data = packed ?? new Uint8Array(await file.slice(start, start + h.compressedSize).arrayBuffer());
    if (crc32(data) !== h.crc) throw damaged;
    return data;
  }

  if (h.size > h.compressedSize * DEFLATE_MAX_RATIO + 1024) throw damaged;
  const inflate = new DecompressionStream('deflate-raw');
  /** @type {ReadableStream<Uint8Array>} */
  let unpacked;
  if (packed) {
    const writer = inflate.writable.getWriter();
    writer.write(packed).catch(() => {});
    writer.close().catch(() => {});
    unpacked = inflate.readable;
  } else {
    unpacked = file.slice(start, start + h.compressedSize).stream().pipeThrough(inflate);
  }
  /** @type {Uint8Array[]} */
  const parts = [];
  let total = 0;
  let crc = CRC_START;
  const reader = unpacked.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      // Never unpack more than the directory promised.
      if (total > h.size) throw damaged;
      crc = crcUpdate(crc, value);
      parts.push(value);
    }
  } catch {
    reader.cancel().catch(() => {});
    throw damaged;
  }
  if (total !== h.size || crcEnd(crc) !== h.crc) throw damaged;
  if (parts.length === 1 && parts[0].byteLength === total && parts[0].buffer instanceof ArrayBuffer) {
    return /** @type {Uint8Array<ArrayBuffer>} */ (parts[0]);
  }
  const data = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    data.set(part, at);
    at += part.byteLength;
  }
  return data;
}

/**
 * Finds the zip64 extra field (id 1) among an entry's extra fields.
 * @param {DataView} view
 * @param {number} start
 * @param {number} length
 */
function zip64Extra(view, start, length) {
  let p = start;
  const end = start + length;
  while (p + 4 <= end) {
    const id = view.getUint16(p, true);
    const size = view.getUint16(p + 2, true);
    if (p + 4 + size > end) return null;
    if (id === 1) return { start: p + 4, length: size };
    p += 4 + size;
  }
  return null;
}

/**
 * A 64-bit little-endian value, or null when JavaScript cannot hold it exactly.
 * @param {DataView} view
 * @param {number} at
 */
function u64(view, at) {
  const high = view.getUint32(at + 4, true);
  if (high > 0x1fffff) return null;
  return high * 0x100000000 + view.getUint32(at, true);
}

let deflateRaw = /** @type {boolean | null} */ (null);
function deflateRawSupported() {
  if (deflateRaw === null) {
    try {
      new DecompressionStream('deflate-raw');
      deflateRaw = true;
    } catch {
      deflateRaw = false;
    }
  }
  return deflateRaw;
}

// Eight tables: the CRC is taken eight bytes at a time ("slicing by eight").
const CRC_TABLE = (() => {
  const table = new Uint32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  for (let n = 0; n < 256; n++) {
    let c = table[n];
    for (let k = 1; k < 8; k++) {
      c = table[c & 0xff] ^ (c >>> 8);
      table[k * 256 + n] = c;
    }
  }
  return table;
})();
const CRC_START = 0xffffffff;

/**
 * @param {number} crc
 * @param {Uint8Array} data
 */
function crcUpdate(crc, data) {
  const t = CRC_TABLE;
  let c = crc;
  let i = 0;
  for (const end = data.length - 8; i <= end; i += 8) {
    const a = c ^ (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (data[i + 3] << 24));
    c = t[1792 + (a & 0xff)] ^ t[1536 + ((a >>> 8) & 0xff)] ^ t[1280 + ((a >>> 16) & 0xff)] ^ t[1024 + (a >>> 24)]
      ^ t[768 + data[i + 4]] ^ t[512 + data[i + 5]] ^ t[256 + data[i + 6]] ^ t[data[i + 7]];
  }
  for (; i < data.length; i++) c = t[(c ^ data[i]) & 0xff] ^ (c >>> 8);
  return c;
}

/** @param {number} crc */
const crcEnd = (crc) => (crc ^ 0xffffffff) >>> 0;

/**
 * The CRC-32 of zip.
 * @param {Uint8Array} data
 */
export function crc32(data) {
  return crcEnd(crcUpdate(CRC_START, data));
}
