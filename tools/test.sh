#!/usr/bin/env bash
# Builds linemerge with warnings as errors and runs every test, then builds
# and runs the tests again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh

echo "== Release build, warnings as errors"
cmake -S . -B build -DLINEMERGE_WERROR=ON -DLINEMERGE_TESTS=ON >/dev/null
cmake --build build -j2
(cd build && ctest -j2 --output-on-failure)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLINEMERGE_WERROR=ON \
  -DLINEMERGE_SANITIZE=ON >/dev/null
cmake --build build-asan -j2
(cd build-asan && ctest -j2 --output-on-failure)
