#!/usr/bin/env bash
# Installs what the engine needs (Debian 12, as root), builds it and the demo
# game (build/play/game/kx1), and starts the engine in a window on the demo's
# first map. Extra arguments go to the engine (e.g. ./scripts/play.sh +skill 2);
# PLAY_BUILD_ONLY=1 stops after the build, PLAY_BUILD_DIR=DIR builds elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${PLAY_BUILD_DIR:-$ROOT/build/play}"
"$ROOT/scripts/install-deps.sh" run
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)"      # the engine, the kit and the demo game
test -f "$BUILD/game/kx1/demo.pak" || { echo "the demo game was not built" >&2; exit 1; }
if [ "${PLAY_BUILD_ONLY:-0}" = 1 ]; then
  echo "built: $BUILD/kestrune, game data in $BUILD/game/kx1"
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display found: the engine runs without a window; type console commands here, quit to leave" >&2
fi
# The menus, the console and the status bar drawn twice their size in the
# 800 x 600 window (at one pixel each they fill a small box at its top),
# unless the arguments choose a console size themselves.
console=(-conwidth 400)
for a in "$@"; do
  if [ "$a" = -conwidth ] || [ "$a" = -conheight ]; then console=(); fi
done
exec "$BUILD/kestrune" -basedir "$BUILD/game" -window -width 800 -height 600 "${console[@]}" +map start "$@"
