#!/usr/bin/env bash
# Builds linemerge and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j2 --target linemerge >/dev/null
./build/linemerge examples/input.txt examples/append.txt build/example-output.txt 2
echo
echo "--- build/example-output.txt:"
cat build/example-output.txt
