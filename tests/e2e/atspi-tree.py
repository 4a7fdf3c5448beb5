#!/usr/bin/env python3
"""Prints, as JSON, what assistive technology reads of a program's window
through AT-SPI: every showing button and text field with its role and name, and
the live regions with their politeness. Usage: atspi-tree.py APP_NAME"""
import json
import sys

import pyatspi


def walk(node, out, depth=0):
    if node is None or depth > 80:
        return
    try:
        role = node.getRoleName()
        name = node.name or ''
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        attrs = dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)
    except Exception:
        return
    if showing and role in ('push button', 'toggle button', 'entry', 'password text', 'check box', 'combo box', 'spin button'):
        out['controls'].append({'role': role, 'name': name, 'id': attrs.get('id', '')})
    live = attrs.get('live') or attrs.get('container-live')
    if live and showing:
        out['live'].append({'id': attrs.get('id', ''), 'live': live, 'role': role, 'name': name})
    for i in range(node.childCount):
        try:
            walk(node.getChildAtIndex(i), out, depth + 1)
        except Exception:
            pass


desktop = pyatspi.Registry.getDesktop(0)
out = {'apps': [], 'controls': [], 'live': []}
for app in desktop:
    if app is None:
        continue
    out['apps'].append(app.name)
    if app.name == sys.argv[1]:
        walk(app, out)
print(json.dumps(out))
