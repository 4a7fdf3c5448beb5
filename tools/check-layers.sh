#!/usr/bin/env bash
# The native folders sit in floors: a file may include files of its own folder
# and of folders on lower floors, never of a folder on its own floor or above.
# Prints every include that runs against the floors and fails on any.
#   tools/check-layers.sh [SRC_DIR]
set -uo pipefail
src=${1:-"$(dirname "$0")/../src"}

# Bottom to top; folders on one line share a floor and do not include each other.
floors=(
  "core"
  "platform"
  "secrets"
  "storage"
  "nas local"
  "app"
  "shell"
)

declare -A floor_of
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do floor_of[$folder]=$i; done
done

bad=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${floor_of[$folder]+x}" ]; then
    echo "src/$folder has no floor: add it to tools/check-layers.sh and the README"
    bad=1
  fi
done

checked=0
while IFS=: read -r file line text; do
  folder=${file#"$src"/}
  folder=${folder%%/*}
  target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
  checked=$((checked + 1))
  [ -n "${floor_of[$folder]+x}" ] || continue
  if [[ $target != */* ]]; then
    echo "${file#"$src"/}:$line: includes \"$target\" without its folder"
    bad=1
    continue
  fi
  to=${target%%/*}
  [ "$to" = "$folder" ] && continue
  if [ -z "${floor_of[$to]+x}" ]; then
    echo "${file#"$src"/}:$line: includes \"$target\" from outside the floors"
    bad=1
  elif [ "${floor_of[$to]}" -ge "${floor_of[$folder]}" ]; then
    echo "${file#"$src"/}:$line: $folder (floor ${floor_of[$folder]}) includes $target (floor ${floor_of[$to]})"
    bad=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" --include='*.h' --include='*.cpp')

if [ "$checked" -eq 0 ]; then
  echo "no includes found under $src"
  exit 1
fi
[ $bad -eq 0 ] && echo "native layers: $checked includes checked, none against the floors"
[ $bad -eq 0 ]
