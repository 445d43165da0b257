#!/bin/sh
# Rewrites the reference images under tests/ref/ from the current renderer,
# for when a change to what is drawn is meant. Usage: scripts/regen-refs.sh [BUILD_DIR]
# Every test that compares a screenshot has "Reference" in its name; they run
# here with KESTRUNE_REGEN_REFS=1 under Xvfb. Review the new images
# (git diff --stat tests/ref) before committing them.
set -e
build=${1:-build}
cd "$build"
KESTRUNE_REGEN_REFS=1 xvfb-run -a -s "-screen 0 1024x768x24" ctest -R Reference --output-on-failure
