#!/usr/bin/env bash
# Builds linemerge and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
LINEMERGE_BUILD_ONLY=1 . tools/deps.sh
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DLINEMERGE_TESTS=OFF \
  >/dev/null
cmake --build build-example -j2 --target linemerge >/dev/null
./build-example/linemerge examples/input.txt examples/append.txt \
  build-example/output.txt 2
echo
echo "--- build-example/output.txt:"
cat build-example/output.txt
