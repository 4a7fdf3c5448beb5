#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with GNOME Keyring unlocked,
# under a throwaway HOME, so tests use the real Secret Service without
# touching the person's own keyring.
#   tests/keyring-session.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${QH_IN_KEYRING_SESSION:-}" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/qh-keyring-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export QH_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

# Inside the bus: the first unlock creates the login collection with this password and opens it.
eval "$(printf 'quillhaven-tests' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# Wait until the Secret Service answers on the bus.
for _ in $(seq 1 50); do
  if busctl --user status org.freedesktop.secrets >/dev/null 2>&1 ||
     dbus-send --session --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets \
       org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
"$@"
