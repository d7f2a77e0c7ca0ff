# Sourced by the benchmark scripts: sets `cli` to $ZIDA_CLI, or to a Release
# zida-cli built in build-bench-scan/ (made once, rebuilt when sources
# changed), and defines seconds().
#   here=<checkout>; . "$here/bench/common.sh"
cli="${ZIDA_CLI:-}"
if [[ -z "$cli" ]]; then
  build="$here/build-bench-scan"
  cli="$build/src/cli/zida-cli"
  [[ -f "$build/CMakeCache.txt" ]] ||
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIDA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target zida-cli -j2 >/dev/null
fi
[[ -x "$cli" ]] || { echo "no zida-cli at $cli" >&2; exit 1; }

seconds() { # command... -> elapsed seconds of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
