#!/usr/bin/env python3
"""A window that lets files be dragged out of it, as a file manager does: it
offers the files named on the command line as a text/uri-list. It stands at
X, Y with the size W x H and prints "ready" once it is on screen.
Usage: drag-source.py X Y W H FILE..."""
import sys
from pathlib import Path

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y, w, h = (int(v) for v in sys.argv[1:5])
uris = [Path(f).resolve().as_uri() for f in sys.argv[5:]]

window = Gtk.Window(title='Drag source')
window.set_decorated(False)
window.set_default_size(w, h)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label='files'))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)


box.connect('drag-data-get', on_get)
box.connect('drag-end', lambda *_: Gtk.main_quit())
window.connect('destroy', Gtk.main_quit)


def shown(*_):
    print('ready', flush=True)


window.connect('map-event', shown)
window.show_all()
GLib.timeout_add_seconds(120, Gtk.main_quit)
Gtk.main()
