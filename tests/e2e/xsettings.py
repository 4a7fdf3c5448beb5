#!/usr/bin/env python3
"""A desktop's settings manager, as small as it gets: owns the display's
XSETTINGS selection and publishes one setting, Net/ThemeName (the GTK theme a
desktop's appearance panel sets). Each line read on standard input becomes the
new theme name; "ready" and "set" are written once each is published.

    xsettings.py THEME
"""
import ctypes as C
import struct
import sys

X = C.CDLL('libX11.so.6')
X.XOpenDisplay.restype = C.c_void_p
X.XOpenDisplay.argtypes = [C.c_char_p]
X.XDefaultScreen.argtypes = [C.c_void_p]
X.XRootWindow.restype = C.c_ulong
X.XRootWindow.argtypes = [C.c_void_p, C.c_int]
X.XCreateSimpleWindow.restype = C.c_ulong
X.XCreateSimpleWindow.argtypes = [C.c_void_p, C.c_ulong, C.c_int, C.c_int, C.c_uint, C.c_uint, C.c_uint,
                                  C.c_ulong, C.c_ulong]
X.XInternAtom.restype = C.c_ulong
X.XInternAtom.argtypes = [C.c_void_p, C.c_char_p, C.c_int]
X.XChangeProperty.argtypes = [C.c_void_p, C.c_ulong, C.c_ulong, C.c_ulong, C.c_int, C.c_int, C.c_char_p, C.c_int]
X.XSetSelectionOwner.argtypes = [C.c_void_p, C.c_ulong, C.c_ulong, C.c_ulong]
X.XGetSelectionOwner.restype = C.c_ulong
X.XGetSelectionOwner.argtypes = [C.c_void_p, C.c_ulong]
X.XFlush.argtypes = [C.c_void_p]

LSB_FIRST, STRING, PROP_MODE_REPLACE = 0, 1, 0

display = X.XOpenDisplay(None)
if not display:
    sys.exit('no display')
screen = X.XDefaultScreen(display)
window = X.XCreateSimpleWindow(display, X.XRootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0)
selection = X.XInternAtom(display, b'_XSETTINGS_S%d' % screen, 0)
settings = X.XInternAtom(display, b'_XSETTINGS_SETTINGS', 0)


def padded(data):
    return data + b'\0' * (-len(data) % 4)


def publish(serial, theme):
    name, value = b'Net/ThemeName', theme.encode()
    entry = (struct.pack('<BxH', STRING, len(name)) + padded(name) + struct.pack('<II', serial, len(value))
             + padded(value))
    data = struct.pack('<B3xII', LSB_FIRST, serial, 1) + entry
    X.XChangeProperty(display, window, settings, settings, 8, PROP_MODE_REPLACE, data, len(data))
    X.XFlush(display)


publish(0, sys.argv[1])
# Programs started from now on find the manager; none runs yet that would need telling.
X.XSetSelectionOwner(display, selection, window, 0)
X.XFlush(display)
if X.XGetSelectionOwner(display, selection) != window:
    sys.exit('another settings manager owns the display')
print('ready', flush=True)
for serial, line in enumerate(sys.stdin, start=1):
    publish(serial, line.strip())
    print('set', flush=True)
