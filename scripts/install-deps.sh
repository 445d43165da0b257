#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrune needs, only those missing.
# usage: scripts/install-deps.sh [run|test]
set -euo pipefail
want=(build-essential cmake ninja-build pkg-config git
      libsdl2-dev libgl-dev libgl1-mesa-dri libpng-dev zlib1g-dev libjpeg62-turbo-dev libvorbis-dev)
if [ "${1:-run}" = test ]; then
  want+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xauth)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "these packages are missing; run as root or install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
