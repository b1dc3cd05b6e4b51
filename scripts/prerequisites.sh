#!/usr/bin/env bash
# Installs the Debian packages that a job needs, only those that are missing,
# through apt-get (with sudo when not root). Without root, sudo or network it
# stops with the apt-get line to run.
# Usage: scripts/prerequisites.sh tools|tests|ci
#   tools  what building the programs and the example needs
#   tests  tools, and what the test suite and the benchmark need
#   ci     tests, and the sanitizer, fuzz, style and package checks of .ci/run
set -euo pipefail

tools=(g++ cmake ninja-build pkg-config libspng-dev libgif-dev libmpfr-dev libjpeg62-turbo-dev
  libwebp-dev libsndfile1-dev)
# The picture fixtures are made by Pillow, ImageMagick, cjpeg and cwebp.
tests=(libgtest-dev libbenchmark-dev groff-base dpkg-dev lintian sox python3-pil imagemagick
  libjpeg-turbo-progs webp)
ci=(clang libclang-rt-14-dev clang-format clang-tidy)

case "${1:-}" in
  tools) wanted=("${tools[@]}") ;;
  tests) wanted=("${tools[@]}" "${tests[@]}") ;;
  ci) wanted=("${tools[@]}" "${tests[@]}" "${ci[@]}") ;;
  *)
    echo "usage: $0 tools|tests|ci" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
((${#missing[@]})) || exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
give_up() {
  echo "$0: $1; install the missing packages with:" >&2
  echo "  sudo apt-get update && sudo $line" >&2
  exit 1
}

as_root=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || give_up "not root and no sudo"
  # A person at a terminal may type a password; a script without one stops.
  if [[ -t 0 ]]; then as_root=(sudo); else as_root=(sudo -n); fi
fi
command -v apt-get >/dev/null || give_up "no apt-get on this machine"
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq || give_up "apt-get update failed"
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
  give_up "apt-get install failed"
