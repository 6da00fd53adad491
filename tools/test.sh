#!/usr/bin/env bash
# Checks the man page and the code's format, builds linemerge with warnings
# as errors and runs every test (the install and package test included),
# runs clang-tidy over src/, then builds and runs the tests again under
# AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh

echo "== Man page (groff warnings)"
warnings=$(groff -ww -man -z doc/linemerge.1 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi

echo "== Format (clang-format)"
clang-format --dry-run --Werror src/*.cc src/*.h tests/*.cc tests/*.h

echo "== Release build, warnings as errors"
cmake -S . -B build -DLINEMERGE_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DLINEMERGE_TESTS=ON >/dev/null
cmake --build build -j2
(cd build && ctest -j2 --output-on-failure)

echo "== clang-tidy on src/"
if ! printf '%s\n' src/*.cc |
  xargs -P2 -n5 clang-tidy -p build --quiet --warnings-as-errors='*' \
    >build/clang-tidy.log 2>&1; then
  grep -vE '^[0-9]+ warnings? generated\.$' build/clang-tidy.log
  exit 1
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLINEMERGE_WERROR=ON \
  -DLINEMERGE_SANITIZE=ON >/dev/null
cmake --build build-asan -j2
(cd build-asan && ctest -j2 --output-on-failure)
