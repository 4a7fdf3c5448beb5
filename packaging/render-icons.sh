#!/bin/sh
# Renders the application icon into a hicolor icon theme tree:
#   packaging/render-icons.sh ICON.svg OUT_DIR
# gives OUT_DIR/hicolor/{N}x{N}/apps/net.corvale.quillhaven.png for every size
# below, and the drawing itself under hicolor/scalable/apps.
set -eu
svg=$1
out=$2
name=net.corvale.quillhaven
# The usual theme sizes, which include the six the window and menus ask for
# most (16, 24, 32, 48, 64, 256).
sizes="16 22 24 32 48 64 96 128 256 512"

command -v rsvg-convert >/dev/null 2>&1 || {
  echo "render-icons: rsvg-convert is missing (Debian package librsvg2-bin)" >&2
  exit 1
}
for n in $sizes; do
  dir="$out/hicolor/${n}x${n}/apps"
  mkdir -p "$dir"
  rsvg-convert --width "$n" --height "$n" --format png --output "$dir/$name.png.tmp" "$svg"
  mv "$dir/$name.png.tmp" "$dir/$name.png"
done
mkdir -p "$out/hicolor/scalable/apps"
cp "$svg" "$out/hicolor/scalable/apps/$name.svg"
