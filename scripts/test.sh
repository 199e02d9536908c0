#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the full build (g++) with all unit, window and engine tests;
#  2. a clang build of the display-free parts under AddressSanitizer/UBSan,
#     with the fuzz targets run briefly over their seed corpora;
#  3. a clang build of the engine, FTP, broadcast and camera-window tests
#     under ThreadSanitizer (only those targets are built);
#  4. the Debian packages built, unpacked and started (tests/package).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
# ccache, where installed, lets the package build reuse these objects.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j"$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLOGIC_ONLY=ON -DSANITIZE=ON -DFUZZ=ON -DBUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan -j"$jobs"

# The code that runs on several threads: the camera engine, its recorder
# and unattended actions, its FTP upload and broadcast, and the camera
# windows over a live camera. Their tests
# start servers, players and Xvfb through posix_spawn
# (tests/support/ChildProcess.h): the sanitizer's runtime aborts in the
# clone() QProcess uses.
tsan_targets=(engine_framepath_test engine_livecamera_test engine_overlay_motion_test
  engine_live_overlay_motion_test camwindows_test camwindows_media_test
  ftp_upload_test ftp_listing_test ftp_camera_test broadcast_test engine_stream_test recorder_test
  quorvel_languages)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"

status=0
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600 || status=1
# intercept_tls_get_addr=0: this compiler's runtime can misread a dynamic
# TLS block as an old glibc layout, and the leak checker then crashes at exit
# in a program whose threads used a plugin's thread-local data.
ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 || status=1
# Races are failures. GLib, GStreamer and Qt are not instrumented and lock
# through futexes the sanitizer cannot see: their own accesses are not
# tracked (ignore_noninstrumented_modules), and tests/tsan.supp may only
# name reports without a frame of ours. GLib's slice allocator hands out
# memory of freed buffers again without the sanitizer seeing a free and a
# new allocation; G_SLICE=always-malloc makes it use malloc. (Only tests of
# the targets built above carry a label; the others are not run.)
G_SLICE=always-malloc \
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:ignore_noninstrumented_modules=1:exitcode=66" \
  ctest --test-dir build-tsan -L 'engine|camwindows|ftp|broadcast' --output-on-failure -j"$jobs" \
  --timeout 600 \
  || status=1
# 4. The Debian packages, unpacked and started as a site gets them.
bash tests/package/check-package.sh || status=1
exit $status
