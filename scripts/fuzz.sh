#!/usr/bin/env bash
# The fuzz targets of fuzz/: configures and builds them with clang in their own build directory, then
#   scripts/fuzz.sh replay   runs each target once over its checked-in corpus (fuzz/corpus/<target>/), so a
#                            crash that was found and fixed stays fixed;
#   scripts/fuzz.sh run      fuzzes every target at once for FUZZ_SECONDS (default 60) each, growing its
#                            corpus in build-fuzz/corpus/<target>/ from the checked-in one; findings go to
#                            build-fuzz/findings/<target>/. One process per target.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-replay}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(install_params_fuzz output_filters_fuzz script_lines_fuzz pid_files_fuzz bridge_message_fuzz)

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$dir" -G Ninja >/dev/null
fi
cmake --build "$dir" -j "${FUZZ_BUILD_JOBS:-4}"

case "$mode" in
  replay)
    failed=()
    for t in "${targets[@]}"; do
      mkdir -p "fuzz/corpus/$t"
      if ! "$dir/$t" -runs=0 "fuzz/corpus/$t" >"$dir/$t.replay.log" 2>&1; then
        cat "$dir/$t.replay.log"
        failed+=("$t")
      else
        echo "$t: $(grep -o 'INITED.*\|DONE.*' "$dir/$t.replay.log" | tail -1)"
      fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "fuzz corpus replay FAILED: ${failed[*]}"
      exit 1
    fi
    ;;
  run)
    seconds=${FUZZ_SECONDS:-60}
    pids=()
    for t in "${targets[@]}"; do
      mkdir -p "$dir/corpus/$t" "$dir/findings/$t" "fuzz/corpus/$t"
      "$dir/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/findings/$t/" \
        "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/$t.fuzz.log" 2>&1 &
      pids+=($!)
    done
    status=0
    for i in "${!targets[@]}"; do
      if wait "${pids[$i]}"; then
        echo "${targets[$i]}: no finding; $(grep -h 'stat::number_of_executed_units' "$dir/${targets[$i]}.fuzz.log" | awk '{print $2}') executions in ${seconds} s"
      else
        echo "${targets[$i]}: FINDING, see $dir/${targets[$i]}.fuzz.log and $dir/findings/${targets[$i]}/"
        status=1
      fi
    done
    exit $status
    ;;
  *)
    echo "usage: scripts/fuzz.sh [replay|run]" >&2
    exit 2
    ;;
esac
