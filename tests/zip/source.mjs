// A file on disk as the zip reader sees a picked file: a lazy Blob with a name,
// counting the bytes the reader asks for.
import { openAsBlob } from 'node:fs';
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
