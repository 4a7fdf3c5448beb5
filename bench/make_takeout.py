#!/usr/bin/env python3
"""Writes a Google Takeout zip of Keep notes the way Google lays it out
(Takeout/Keep/*.json + *.html + photos + Labels.txt, every entry deflated and
streamed with a data descriptor), for the import benchmark.

usage: make_takeout.py OUT.zip [NOTES=1000] [PHOTO_KB=150]

Every note has a photo (random bytes: it does not pack, like a JPEG); every
third a checklist, every fifth two labels, every seventh is archived."""
import json
import os
import random
import sys
import zipfile


class Unseekable:
    """Makes zipfile stream each entry with a data descriptor, as Google's export does."""
    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    photo_kb = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    rng = random.Random(7)
    base = 1_600_000_000_000_000
    with open(out, 'wb') as raw, zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as zf:
        for i in range(count):
            photo = f'{1690000000000 + i}.{rng.randrange(10**9)}.jpg'
            note = {
                'color': 'DEFAULT', 'isTrashed': False, 'isPinned': False, 'isArchived': i % 7 == 0,
                'title': f'Note {i}', 'userEditedTimestampUsec': base + i * 3_600_000_000 + 999_999,
                'createdTimestampUsec': base + i * 3_600_000_000,
                'attachments': [{'filePath': photo, 'mimetype': 'image/jpeg'}],
            }
            text = '\n'.join(f'Line {k} of note {i}, with some words to fill it.' for k in range(8))
            if i % 3 == 0:
                note['listContent'] = [{'text': f'item {k}', 'isChecked': k % 2 == 0} for k in range(6)]
            else:
                note['textContent'] = text
                note['textContentHtml'] = ''.join(
                    f'<p dir="ltr" style="line-height:1.38;"><span style="font-weight:{700 if k == 0 else 400};">'
                    f'{line}</span></p>' for k, line in enumerate(text.split('\n')))
            if i % 5 == 0:
                note['labels'] = [{'name': 'Work'}, {'name': f'Project {i % 11}'}]
            zf.writestr(f'Takeout/Keep/Note {i}.json', json.dumps(note, separators=(',', ':')))
            zf.writestr(f'Takeout/Keep/Note {i}.html', '<html><body>' + text.replace('\n', '<br>') + '</body></html>')
            zf.writestr(f'Takeout/Keep/{photo}', os.urandom(photo_kb * 1024))
        zf.writestr('Takeout/Keep/Labels.txt', 'Work\n' + ''.join(f'Project {k}\n' for k in range(11)))
        zf.writestr('Takeout/archive_browser.html', '<html></html>')


main()
