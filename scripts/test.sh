#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), then builds
# and runs every test: the normal build, the sanitizer build and the fuzz
# targets over their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

"$ROOT/scripts/install-deps.sh" test

run_suite() {   # build dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1024x768x24" ctest -j "$JOBS" --output-on-failure --timeout 600)
}

echo "== build and test (release with debug info)"
run_suite "$ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== build and test (address and undefined-behaviour sanitizers)"
run_suite "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BENCH=OFF

echo "== fuzz targets over their seed corpora"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_FUZZ=ON
cmake --build "$ROOT/build/fuzz" -j "$JOBS"
"$ROOT/scripts/fuzz.sh" "$ROOT/build/fuzz" "${FUZZ_SECONDS:-5}"
echo "== all tests passed"
