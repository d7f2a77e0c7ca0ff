# Sourced by the benchmark scripts: sets `cli` to $ZIDA_CLI, or to a Release
# zida-cli built in build-bench-scan/ (made once, rebuilt when sources changed).
#   here=<checkout>; . "$here/bench/release_cli.sh"
cli="${ZIDA_CLI:-}"
if [[ -z "$cli" ]]; then
  build="$here/build-bench-scan"
  cli="$build/src/cli/zida-cli"
  [[ -f "$build/CMakeCache.txt" ]] ||
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIDA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target zida-cli -j2 >/dev/null
fi
[[ -x "$cli" ]] || { echo "no zida-cli at $cli" >&2; exit 1; }
