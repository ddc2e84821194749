#!/usr/bin/env bash
# Configures and builds the fuzz targets with clang into <dir> (default: build-fuzz at the top
# of the repository):  tests/fuzz/build.sh [dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$here/../../build-fuzz}
compiler=${QUARN_FUZZ_CXX:-clang++-14}
command -v "$compiler" >/dev/null || { echo "build.sh: $compiler not found (install clang and libclang-rt-14-dev)" >&2; exit 1; }
cmake -S "$here/project" -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$dir" -j"$(nproc)"
