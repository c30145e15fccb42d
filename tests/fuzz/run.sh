#!/usr/bin/env bash
# Builds the fuzz targets, or runs one of them over its seed corpus and then a
# bounded number of mutated inputs (fixed seed, so a run is repeatable).
#   run.sh build BUILD_DIR
#   run.sh run BUILD_DIR TARGET RUNS
# A crash, a sanitizer report, a leak or an input taking longer than the
# per-input limit fails the run; the input is kept in BUILD_DIR/artifacts.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="$1" build="$2"

case "$mode" in
build)
  if [ ! -f "$build/build.ninja" ]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    CC=clang-16 CXX=clang++-16 cmake -S "$HERE" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
  fi
  export CCACHE_BASEDIR="$(cd "$HERE/../.." && pwd)"
  cmake --build "$build" -j "${SORVANTA_FUZZ_JOBS:-2}"
  ;;
run)
  target="$3" runs="$4"
  base=/tmp; [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
  work="$(mktemp -d -p "$base" sorvanta-fuzz-run.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/corpus" "$work/tmp" "$build/artifacts"
  TMPDIR="$work/tmp" "$build/${target}_fuzzer" -seed=1 -runs="$runs" -timeout=30 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/${target}-" "$work/corpus" "$HERE/corpus/$target"
  ;;
*)
  echo "usage: run.sh build BUILD_DIR | run.sh run BUILD_DIR TARGET RUNS" >&2; exit 2 ;;
esac
