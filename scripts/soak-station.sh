#!/usr/bin/env bash
# The monitoring station for half an hour (or the seconds given) with four
# test-picture cameras, motion detection on and a snapshot of every camera
# every 3 s; prints threads, descriptors, memory and event rows every 30 s
# and their growth after the first minute. Not part of scripts/test.sh.
#   bash scripts/soak-station.sh [seconds=1800] [snapshot interval ms=3000]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2 --target station_soak
QT_QPA_PLATFORM=offscreen ./build/bin/station_soak "${1:-1800}" "${2:-3000}"
