#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desk program; with the
# word "station", the monitoring station instead.
set -euo pipefail
cd "$(dirname "$0")/.."
program=Vondrel
if [ "${1:-}" = station ]; then
  program=quorvel-monitor
fi
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target "$program"
exec "build/bin/$program"
