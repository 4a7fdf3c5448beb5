// A file on disk as the zip reader sees a picked file: a lazy Blob with a name,
// counting the bytes the reader asks for.
import { openAsBlob, openSync, fstatSync, readSync, closeSync } from 'node:fs';
import path from 'node:path';

export async function openSource(file, name = path.basename(file)) {
  const blob = await openAsBlob(file);
  const source = {
    name,
    size: blob.size,
    bytesRead: 0,
    reads: 0,
    slice(start = 0, end = blob.size) {
      source.reads++;
      source.bytesRead += Math.max(0, Math.min(end, blob.size) - Math.max(0, start));
      return blob.slice(start, end);
    },
  };
  return source;
}

// Same, for bytes made in memory.
export function memorySource(bytes, name = 'test.zip') {
  const blob = new Blob([bytes]);
  const source = {
    name,
    size: blob.size,
    bytesRead: 0,
    slice(start = 0, end = blob.size) {
      source.bytesRead += Math.max(0, Math.min(end, blob.size) - Math.max(0, start));
      return blob.slice(start, end);
    },
  };
  return source;
}

// Same, reading with positioned reads on a file descriptor: Node's own file
// Blobs cannot address files over 4 GiB. Each slice reads its range when made.
export function fdSource(file, name = path.basename(file)) {
  const fd = openSync(file, 'r');
  const size = fstatSync(fd).size;
  const source = {
    name,
    size,
    bytesRead: 0,
    reads: 0,
    slice(start = 0, end = size) {
      const from = Math.max(0, start);
      const length = Math.max(0, Math.min(end, size) - from);
      const buf = Buffer.alloc(length);
      let done = 0;
      while (done < length) {
        const n = readSync(fd, buf, done, length - done, from + done);
        if (n === 0) break;
        done += n;
      }
      source.reads++;
      source.bytesRead += length;
      return new Blob([buf]);
    },
    close: () => closeSync(fd),
  };
  return source;
}
