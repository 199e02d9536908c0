#!/usr/bin/env bash
# Open-ended fuzzing, not part of CI: every fuzz target runs for a while with
# a random seed, starting from its committed seeds. New inputs that reach new
# code are merged into the committed seed folder (review and commit them);
# a crashing input is kept in fuzz/findings/ and stops that target.
#
#   bash scripts/fuzz.sh [seconds per target] [target name filter]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
filter=${2:-}
bash scripts/install-deps.sh

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLOGIC_ONLY=ON -DSANITIZE=ON -DFUZZ=ON -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"

findings=$PWD/fuzz/findings
mkdir -p "$findings"
status=0
# One line per target: its name and its committed seed folder.
while read -r name corpus; do
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  exe=build-fuzz/bin/$name
  echo "== $name ($seconds s)"
  fresh=$(mktemp -d)
  if ! QT_HASH_SEED=0 "$exe" -max_total_time="$seconds" -artifact_prefix="$findings/$name-" \
       -print_final_stats=1 "$fresh" "$corpus"; then
    echo "   $name found a crash: see $findings"
    status=1
  fi
  # Keep only the inputs that add coverage to the committed seeds.
  "$exe" -merge=1 "$corpus" "$fresh" >/dev/null 2>&1 || true
  rm -rf "$fresh"
done < build-fuzz/fuzz-targets.txt
exit $status
