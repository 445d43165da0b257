#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build over its seed corpus for a while.
# usage: scripts/fuzz.sh BUILD_DIR SECONDS [TARGET]
# Corpora live in fuzz/corpus/<target>/; new inputs go to a scratch copy so the
# committed corpus only changes by hand. Every sanitizer report halts the run,
# and a run whose output holds one fails even if the target went on.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$1; seconds=${2:-5}; only=${3:-}
status=0
for src in "$ROOT"/fuzz/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  scratch=$(mktemp -d)
  mkdir -p "$ROOT/fuzz/corpus/$name"
  cp -r "$ROOT/fuzz/corpus/$name/." "$scratch/" 2>/dev/null || true
  echo "-- $name: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=0 "$scratch" > "$scratch.log" 2>&1 \
     || grep -q "runtime error:" "$scratch.log"; then
    tail -60 "$scratch.log"; echo "FAILED: $name"; status=1
  fi
  rm -rf "$scratch" "$scratch.log"
done
exit $status
