#!/usr/bin/env bash
# Builds the fuzz targets with clang, writes their seed corpus and runs each
# target for a bounded time (FUZZ_SECONDS, default 60). Fails when a target
# finds a crash; the input that caused it is left in BUILD_DIR/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir="${BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
launcher=""
if command -v ccache >/dev/null; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S tests/fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 $launcher >/dev/null
fi
cmake --build "$dir" -- -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$dir/artifacts"
# Each target with the program that writes its seeds.
for pair in session_import:seed_corpus project_files:project_seeds answers:answer_seeds; do
  target="${pair%%:*}"
  seeds="$dir/corpus/$target-seeds"
  corpus="$dir/corpus/$target"
  rm -rf "$seeds"
  mkdir -p "$corpus"
  "$dir/fuzz_${pair#*:}" "$seeds" >/dev/null
  echo "fuzz: $target for ${seconds}s" >&2
  "$dir/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
    "$corpus" "$seeds" 2> "$dir/$target.log" || {
      tail -n 60 "$dir/$target.log" >&2
      echo "fuzz: $target found a fault; input in $dir/artifacts" >&2
      exit 1
    }
  grep -E '^stat::number_of_executed_units|^Done' "$dir/$target.log" >&2 || true
done
