#!/usr/bin/env python3
"""Writes a "This device" store for the benchmarks.

usage: make_local_store.py STORE NOTES ATTACHMENT_BYTES

NOTES note files of about 2 KB each (HTML text, tags, attachment records) in
20 notebooks; ATTACHMENT_BYTES of attachment data in all, spread over one
photo per note with sizes between a quarter and seven quarters of the mean.
"""
import json
import os
import random
import sys

store, count, attachment_bytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
os.makedirs(os.path.join(store, "notes"), exist_ok=True)
notebooks = [{"object_id": "local-default", "title": "", "preset": True}]
notebooks += [{"object_id": f"b{i}", "title": f"Notebook {i}", "ctime": 1700000000} for i in range(20)]
meta = {"version": 1, "notebooks": notebooks, "favorites": [], "todos": [], "subs": []}
with open(os.path.join(store, "meta.json"), "w") as f:
    json.dump(meta, f)

mean = attachment_bytes // count if count else 0
block = os.urandom(4 << 20)
paragraph = "<p>Notes about the trip to K\u00f6ln, the list of things to pack, and what to do on Monday morning.</p>"
for i in range(count):
    note_id = f"n{i:06d}"
    attachment = None
    content = paragraph * 14
    if mean:
        size = rng.randint(mean // 4, mean * 7 // 4)
        folder = os.path.join(store, "files", note_id)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f1"), "wb") as f:
            left = size
            while left:
                piece = block[: min(left, len(block))]
                f.write(piece)
                left -= len(piece)
        attachment = {"f1": {"name": f"photo {i}.jpg", "type": "image", "size": size, "ref": f"r{i}"}}
        content += f'<div><img src="webman/3rdparty/NoteStation/images/transparent.gif" ref="r{i}"></div>'
    note = {"object_id": note_id, "parent_id": f"b{i % 20}", "title": f"Note {i} \u2013 plans", "encrypt": False,
            "recycle": False, "ver": "v3", "ctime": 1700000000 + i, "mtime": 1700000500 + i, "content": content,
            "brief": "Notes about the trip", "attachment": attachment, "tag": ["travel", f"t{i % 9}"]}
    with open(os.path.join(store, "notes", note_id + ".json"), "w") as f:
        json.dump(note, f, ensure_ascii=False)
