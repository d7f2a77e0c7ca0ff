#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for SECONDS each over a seed corpus
# made from the same volumes and samples the tests use, then prints one row per
# target: executions, speed, edges covered, corpus size and crashes.
#
#   scripts/fuzz.sh SECONDS [TARGET...]      e.g. scripts/fuzz.sh 600 fat_tree lznt1
#
# JOBS=N runs N targets side by side (default 1). The build goes to build-fuzz/
# (clang, libFuzzer + ASan + UBSan); the corpus grows in build-fuzz/corpus/<target>
# from run to run, crash inputs land in build-fuzz/crashes/<target>/, and each
# target's libFuzzer output in build-fuzz/logs/<target>.log.
set -euo pipefail

seconds=${1:-}
if [[ ! $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZIDA_FUZZ_BUILD:-$root/build-fuzz}
testdata=${ZIDA_TESTDATA:-$root/../shared/testdata}
jobs=${JOBS:-1}

if ! command -v clang++ > /dev/null; then
  echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2
  exit 2
fi
if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZIDA_BUILD_FUZZ=ON -DZIDA_BUILD_TESTS=OFF > /dev/null
fi
cmake --build "$build" -j "$(nproc)" > "$build/build.log" 2>&1 || { tail -30 "$build/build.log"; exit 1; }

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for f in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$f" _fuzz.cpp)
    targets+=("$name")
  done
fi

if [[ ! -d $build/corpus ]]; then
  python3 "$root/fuzz/make_seeds.py" "$build/corpus" "$testdata"
fi
mkdir -p "$build/logs"

run_one() {
  local name=$1 binary="$build/fuzz/zida_${1}_fuzz"
  mkdir -p "$build/corpus/$name" "$build/crashes/$name"
  # Crashes stop a target's run: the row says so and the input is kept.
  "$binary" "$build/corpus/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 -rss_limit_mb=3072 \
    -artifact_prefix="$build/crashes/$name/" > "$build/logs/$name.log" 2>&1 || true
}
export -f run_one
export build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

printf '\n%-18s %8s %12s %9s %7s %7s %7s %7s %s\n' target seconds executions exec/s edges features corpus crashes slow
status=0
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  edges=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<< "$line")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$line")
  corpus=$(find "$build/corpus/$name" -type f | wc -l)
  # libFuzzer names its finds crash-, leak-, timeout-, oom- and slow-unit-<hash>.
  crashes=$(find "$build/crashes/$name" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$build/crashes/$name" -type f -name 'slow-unit-*' | wc -l)
  if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |deadly signal|Timeout|out-of-memory' "$log"; then status=1; fi
  printf '%-18s %8s %12s %9s %7s %7s %7s %7s %s\n' "$name" "${time:--}" "${execs:--}" "${speed:--}" "${edges:--}" \
    "${features:--}" "$corpus" "$crashes" "$slow"
done
if [[ $status -ne 0 ]]; then
  echo
  echo "fuzz.sh: a target stopped on a fault; see build-fuzz/logs/ and build-fuzz/crashes/" >&2
fi
exit $status
