#!/usr/bin/env bash
# The test command: installs what is missing, builds a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer from scratch, runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=deps.sh
. "$ROOT/scripts/deps.sh"
zida_install_deps

BUILD="${ZIDA_BUILD_DIR:-$ROOT/build-test}"
rm -rf "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZIDA_SANITIZE=ON
cmake --build "$BUILD" -j "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
