#!/usr/bin/env bash
# Runs the model-checked fuzzers built by the preset fuzz (build/fuzz), one
# per module, in parallel.
#
#   fuzz/run.sh check [RUNS]     RUNS inputs per module (default 3000), from the
#                                seed corpus, with a fixed seed: make check
#   fuzz/run.sh long [SECONDS]   SECONDS per module (default 600), keeping what it
#                                finds in build/fuzz/corpus/<module>: make fuzz
#   fuzz/run.sh merge            adds to fuzz/corpus/<module> the inputs of
#                                build/fuzz/corpus/<module> that reach new code
#   fuzz/run.sh repro MODULE FILE   runs one input again, with its failing step
#
# A difference from a model, or a sanitizer finding, stops that module's
# fuzzer; the input is kept as build/fuzz/artifacts/<module>/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
mode=${1:-check}
jobs=${FUZZ_JOBS:-$(nproc)}
# Modules never free what they never allocate: per-input leak checks would
# only weigh dlopen's own bookkeeping.
common=(-detect_leaks=0 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

modules=()
for fuzzer in "$build"/fuzz/fuzz_*; do
  [[ -x "$fuzzer" ]] && modules+=("${fuzzer##*/fuzz_}")
done
if [[ ${#modules[@]} -eq 0 ]]; then
  echo "fuzz/run.sh: no fuzzers in $build/fuzz (build the preset fuzz first)" >&2
  exit 2
fi

run_one() {  # module, extra libFuzzer arguments...
  local module=$1
  shift
  local log="$build/logs/$module.log"
  mkdir -p "$build/artifacts/$module" "$build/logs" "fuzz/corpus/$module"
  if "$build/fuzz/fuzz_$module" "${common[@]}" -artifact_prefix="$build/artifacts/$module/" "$@" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$module: ${runs:-?} inputs, every step as its model predicts"
  else
    echo "$module: FAILED"
    grep -E "^$module: step|ERROR: |SUMMARY: |^    #[0-9] " "$log" | head -20 | sed 's/^/    /'
    local artifact
    artifact=$(ls -t "$build/artifacts/$module"/* 2>/dev/null | head -1 || true)
    [[ -n "$artifact" ]] && echo "    input: $artifact   again: fuzz/run.sh repro $module $artifact"
    echo "    log: $log"
    return 1
  fi
}

run_all() {  # libFuzzer arguments, {} standing for the module
  local results failed
  results=$(printf '%s\n' "${modules[@]}" | xargs -P "$jobs" -I{} "$0" one {} "$@" || true)
  echo "$results"
  failed=$(grep -c ": FAILED" <<<"$results" || true)
  echo "fuzz: $((${#modules[@]} - failed)) passed, $failed failed"
  [[ $failed -eq 0 ]]
}

case "$mode" in
  check)
    runs=${2:-3000}
    rm -rf "$build/check"
    for module in "${modules[@]}"; do mkdir -p "$build/check/$module"; done
    # A fresh working corpus each time keeps the run bounded and repeatable.
    run_all -runs="$runs" -seed=1 "$build/check/{}" "fuzz/corpus/{}"
    ;;
  long)
    seconds=${2:-600}
    for module in "${modules[@]}"; do mkdir -p "$build/corpus/$module"; done
    run_all -max_total_time="$seconds" -use_value_profile=1 "$build/corpus/{}" "fuzz/corpus/{}"
    ;;
  merge)
    for module in "${modules[@]}"; do
      [[ -d "$build/corpus/$module" ]] || continue
      "$build/fuzz/fuzz_$module" "${common[@]}" -merge=1 "fuzz/corpus/$module" "$build/corpus/$module" \
        >"$build/logs/$module.merge.log" 2>&1
      echo "$module: $(ls "fuzz/corpus/$module" | wc -l) seeds"
    done
    ;;
  one)  # one module, for run_all
    shift
    run_one "$@"
    ;;
  repro)
    [[ $# -eq 3 ]] || { echo "usage: fuzz/run.sh repro MODULE FILE" >&2; exit 2; }
    exec "$build/fuzz/fuzz_$2" "${common[@]}" "$3"
    ;;
  *)
    echo "usage: fuzz/run.sh check [RUNS] | long [SECONDS] | merge | repro MODULE FILE" >&2
    exit 2
    ;;
esac
