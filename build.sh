#!/usr/bin/env bash
# The two set-up commands: each installs what it needs (only what is
# missing), then runs its CMake workflow.
#   ./build.sh example   build the programs and turn the bundled example
#                        picture into a sound (build/examples/example.wav)
#   ./build.sh test      build everything and run the whole test suite
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  example) scripts/prerequisites.sh tools ;;
  test) scripts/prerequisites.sh tests ;;
  *)
    echo "usage: $0 example|test" >&2
    exit 2
    ;;
esac
exec cmake --workflow --preset "$1"
