#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build test
build_dir=${QUARN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
# The unit tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# build of their own (only the unit test executables, at -O1 to keep the build short); any
# report, leaks included, fails them. QUARN_SANITIZE_UNIT=0 skips this step.
if [ "${QUARN_SANITIZE_UNIT:-1}" != 0 ]; then
  asan_dir=${QUARN_ASAN_BUILD_DIR:-build-asan}
  cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_SANITIZE=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
  cmake --build "$asan_dir" -j"$(nproc)" --target unit-tests
  (cd "$asan_dir" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -L unit --output-on-failure -j"$(nproc)")
fi
cd "$build_dir"
ctest --output-on-failure -j"${QUARN_TEST_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}" "$@"
