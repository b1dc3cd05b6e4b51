#!/usr/bin/env bash
# The style checks of CI, for every tracked C++ file.
#   scripts/check-style.sh format   clang-format --dry-run -Werror
#   scripts/check-style.sh tidy     clang-tidy with the root .clang-tidy; the
#                                   fuzz targets with the fuzz build's flags
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
case "${1:-}" in
  format)
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
    ;;
  tidy)
    cmake --preset test >/dev/null
    cmake --preset fuzz >/dev/null
    # Headers are checked through the sources that include them.
    mapfile -t sources < <(git ls-files '*.cpp' ':!fuzz/')
    mapfile -t fuzz_sources < <(git ls-files 'fuzz/*.cpp')
    run-clang-tidy -quiet -j "$jobs" -p build "${sources[@]}"
    run-clang-tidy -quiet -j "$jobs" -p build-fuzz "${fuzz_sources[@]}"
    ;;
  *)
    echo "usage: $0 format|tidy" >&2
    exit 2
    ;;
esac
