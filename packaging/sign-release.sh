#!/bin/sh
# Signs a release build and writes the update manifest that announces it.
#   packaging/sign-release.sh VERSION FILE URL [NOTES]
#     VERSION  the release's version, as in src/core/config.h (e.g. 1.2.0)
#     FILE     the built quillhaven executable
#     URL      the https:// address FILE will be published at
# Writes FILE.minisig and latest.json beside FILE. The secret key is read from
# $QH_SIGNING_KEY (default ~/.minisign/quillhaven.key); minisign asks for its
# password. The signature is checked against packaging/minisign.pub before the
# manifest is written.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 VERSION FILE URL [NOTES]" >&2; exit 2; }
version=$1 file=$2 url=$3 notes=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
key=${QH_SIGNING_KEY:-$HOME/.minisign/quillhaven.key}
pub=${QH_SIGNING_PUB:-$here/minisign.pub}

case $url in https://*) ;; *) echo "the download address must begin with https://" >&2; exit 2 ;; esac

minisign -S -s "$key" -m "$file" -x "$file.minisig" -t "quillhaven $version linux-x86_64"
minisign -V -q -p "$pub" -m "$file" -x "$file.minisig"

jq -n --arg version "$version" --arg notes "$notes" --arg url "$url" \
  --arg pub_date "$(date -u +%Y-%m-%dT%H:%M:%SZ)" --rawfile signature "$file.minisig" \
  '{version: $version, notes: $notes, pub_date: $pub_date,
    platforms: {"linux-x86_64": {url: $url, signature: $signature}}}' \
  > "$(dirname "$file")/latest.json"
echo "wrote $file.minisig and $(dirname "$file")/latest.json"
