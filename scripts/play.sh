#!/usr/bin/env bash
# Installs what the engine needs (Debian 12, as root), builds it, builds the
# game data with the content kit and starts the engine on it. Extra arguments
# go to the engine (e.g. ./scripts/play.sh +map start).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
"$ROOT/scripts/install-deps.sh" run
cmake -S "$ROOT" -B "$ROOT/build/play" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF
cmake --build "$ROOT/build/play" -j "$(nproc)"
GAME="$ROOT/build/game"
"$ROOT/build/play/kestrune-kit" basegame "$GAME/kx1"
# Until the bundled demo game lands, the engine runs as a dedicated server with
# its console on this terminal: type commands, `quit` to leave.
exec "$ROOT/build/play/kestrune" -basedir "$GAME" -dedicated "$@"
