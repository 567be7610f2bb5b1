#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer;
# the whole build instrumented for coverage) into build-fuzz/ and runs each for the given
# number of seconds (default 60), one after the other. The committed seeds are read, never
# written: new inputs go to build-fuzz/corpus/<target>/, crashes to build-fuzz/crashes/.
# Prints executions and crashes per target; exit code 1 when any target crashed.
#   tools/fuzz/run-fuzz.sh 600                 both targets, 10 minutes each
#   tools/fuzz/run-fuzz.sh 600 fuzz_mp3        one of them
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_picture fuzz_mp3)
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_SANITIZE=address \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DBUILD_TESTING=OFF >/dev/null || exit 2
cmake --build "$build" -j 2 --target fuzz_picture fuzz_mp3 >/dev/null || exit 2

# Inputs above these sizes teach nothing the small ones do not: a picture header with a
# scan or two, an MP3 of a few dozen frames with a tag in front.
declare -A max_len=([fuzz_picture]=65536 [fuzz_mp3]=65536)
declare -A seeds=([fuzz_picture]=tools/fuzz/corpus/picture [fuzz_mp3]=tools/fuzz/corpus/mp3)

# Files in a folder whose names start with a prefix, counted by globbing, not by parsing ls.
count_files() {
  local matches=("$1"/"$2"*)
  [ -e "${matches[0]}" ] && echo "${#matches[@]}" || echo 0
}

failed=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes"
  log="$build/$target.log"
  mkdir -p "$corpus" "$crashes"
  found_before=$(count_files "$crashes" "$target-")
  echo "run-fuzz: $target for ${seconds} s (log in $log)"
  # A unit slower than 10 s counts as a hang; the memory limit leaves room for the largest
  # picture the decoder accepts (256 MiB of pixels).
  "$build/tools/fuzz/$target" "$corpus" "${seeds[$target]}" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/$target-" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  found=$(( $(count_files "$crashes" "$target-") - found_before ))
  summary+=("$target: ${runs:-?} executions in ${seconds} s, exit $status, $found new crash/slow/timeout/leak files in $crashes, corpus $(count_files "$corpus" "") inputs")
  if [ "$status" -ne 0 ]; then
    failed=1
    grep -m 5 -E 'ERROR|SUMMARY|Test unit written' "$log"
  fi
done
printf 'run-fuzz: %s\n' "${summary[@]}"
exit "$failed"
