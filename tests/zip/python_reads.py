#!/usr/bin/env python3
"""Prints, as JSON, what Python's zipfile makes of each archive named on the
command line: its entries (raw name bytes decoded as UTF-8, method, encryption)
and, for each, the SHA-256 and length of its data or the error reading it.

Python refuses an entry whose local header carries another name than the
central directory; we read such an entry by its central record, so the bytes
are fetched once more with the local name put in place ("nameMismatch")."""
import hashlib
import json
import struct
import sys
import zipfile


def raw_name(info):
    encoding = 'utf-8' if info.flag_bits & 0x800 else 'cp437'
    return info.orig_filename.encode(encoding).decode('utf-8', 'replace')


def read(zf, info, path):
    try:
        return {'data': digest(zf.read(info))}
    except Exception as e:  # noqa: BLE001 - every failure is reported
        error = f'{type(e).__name__}: {e}'
    if 'File name in directory' not in error:
        return {'error': error}
    with open(path, 'rb') as f:
        f.seek(info.header_offset + 26)
        n = struct.unpack('<H', f.read(2))[0]
        f.seek(info.header_offset + 30)
        local = f.read(n)
    info.orig_filename = local.decode('utf-8' if info.flag_bits & 0x800 else 'cp437')
    try:
        return {'data': digest(zf.read(info)), 'nameMismatch': True}
    except Exception as e:  # noqa: BLE001
        return {'error': f'{type(e).__name__}: {e}', 'nameMismatch': True}


def digest(data):
    return {'sha256': hashlib.sha256(data).hexdigest(), 'length': len(data)}


def main():
    out = {}
    for path in sys.argv[1:]:
        try:
            zf = zipfile.ZipFile(path)
        except Exception as e:  # noqa: BLE001
            out[path] = {'open': f'{type(e).__name__}: {e}'}
            continue
        entries = []
        with zf:
            for info in zf.infolist():
                name = raw_name(info)
                if name.endswith('/'):
                    continue
                item = {'name': name, 'method': info.compress_type,
                        'encrypted': bool(info.flag_bits & 0x41)}
                item.update(read(zf, info, path))
                entries.append(item)
        out[path] = {'entries': entries}
    json.dump(out, sys.stdout)


main()
