#!/usr/bin/env bash
# Checks the man page and the code's format, builds linemerge with warnings
# as errors and runs every test (the install and package test, with lintian,
# included), runs clang-tidy over src/, builds and runs the tests again
# under AddressSanitizer and UBSan, and the unit tests and some runs of the
# tool under ThreadSanitizer, fuzzes the fast merge for a minute and runs
# the benchmark at a tiny size.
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
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLINEMERGE_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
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

echo "== ThreadSanitizer build: unit tests and some runs of the tool"
# Every unit test (the worker pool, the keyword table, the scan and the
# merge on several threads) and the runs of the tool whose threads do the
# most work. The other runs check what happens before and after the
# threads work, the scripts package or spread a build, and a run in 64 MB
# of address space leaves ThreadSanitizer no room for its shadow memory.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEMERGE_WERROR=ON \
  -DLINEMERGE_TSAN=ON >/dev/null
cmake --build build-tsan -j2 --target linemerge_tests
# Where the kernel places mappings where ThreadSanitizer cannot work, it
# needs address-space randomization off.
no_aslr=()
tsan_start=$(build-tsan/linemerge_tests --gtest_list_tests 2>&1 >/dev/null ||
  true)
if [[ $tsan_start == *"unexpected memory mapping"* ]]; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
tsan_reports=$PWD/build-tsan/tsan-reports
rm -rf "$tsan_reports"
mkdir "$tsan_reports"
# A report ends the process with status 66, which fails its test, and is
# kept in a file, as the tests compare the tool's standard error.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$tsan_reports/report"
tsan_cli_runs=(
  CliFilesTest.PipesAreReadLikeFiles
  CliFilesTest.AnOutputNamingStandardOutputWritesThroughIt
  CliFaultsTest.DiskProcessesAndSpoolAtTheirLimits
  CliFaultsTest.WriteFailingMidRunKeepsWhatWasWritten
  CliFaultsTest.AppendFileTruncatedOrReplacedMidRun
  CliFaultsTest.AppendFileShrinkingWhileItIsRead
  CliFaultsTest.SlowPipeInputIsWrittenAsItArrives
  CliFaultsTest.LargeRunIsMergedWhole
)
tsan_status=0
(cd build-tsan &&
  "${no_aslr[@]}" ctest -j2 --output-on-failure \
    -E '^(Cli|KeyWait)|^(doc_example|install_and_package|spread_)' &&
  "${no_aslr[@]}" ctest -j2 --output-on-failure \
    -R "^($(IFS='|' && echo "${tsan_cli_runs[*]}"))\$") ||
  tsan_status=$?
unset TSAN_OPTIONS
if compgen -G "$tsan_reports/report*" >/dev/null; then
  cat "$tsan_reports"/report*
  exit 1
fi
[ "$tsan_status" -eq 0 ] || exit "$tsan_status"

echo "== Fuzzing the fast merge against the reference (${FUZZ_SECONDS:-60} s)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEMERGE_FUZZ=ON -DLINEMERGE_SANITIZE=ON \
  -DLINEMERGE_TESTS=OFF -DLINEMERGE_WERROR=ON >/dev/null
cmake --build build-fuzz -j2 --target merge_fuzzer
findings=$(mktemp -d)
build-fuzz/merge_fuzzer -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
  "$findings" fuzz/corpus 2>build-fuzz/fuzz.log ||
  { tail -40 build-fuzz/fuzz.log; exit 1; }
grep -E '^stat::number_of_executed_units' build-fuzz/fuzz.log
rm -rf "$findings"

echo "== Benchmark smoke run (tiny workloads)"
RUNS=1 bash bench/run.sh 1000
