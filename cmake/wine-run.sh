#!/bin/sh
# Runs a Windows program under wine64 for the tests: wine-run.sh [--prefix=DIR]
# PROGRAM [ARGUMENTS]. Wine's own state (the prefix) lives in DIR (the build
# tree's) unless WINEPREFIX says otherwise, and is
# made once, quietly, before the first program runs; wine's debug channels are
# off, so standard error holds only what the program wrote; the locale is
# fixed, so the ANSI and OEM code pages are 1252 and 437.
set -e
wine=
for candidate in wine64 /usr/lib/wine/wine64; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ]; then
  echo "wine-run.sh: wine64 not found (apt-get install wine64)" >&2
  exit 127
fi
# --prefix=DIR, from the toolchain file, names the build tree's prefix.
case "$1" in
  --prefix=*)
    : "${WINEPREFIX:=${1#--prefix=}}"
    shift
    ;;
esac
: "${WINEPREFIX:=$(pwd)/wine-prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export LC_ALL=en_US.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Tests start in parallel: one of them makes the prefix, the rest wait.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      wineserver -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# One server for the whole run, kept for a minute after its last program: a
# program that starts just as an idle server exits can fail before it runs.
wineserver -p60 2>/dev/null || true
exec "$wine" "$@"
