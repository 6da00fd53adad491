#!/usr/bin/env bash
# Times linemerge against the I/O-limit proxy on generated workloads:
#   bench/run.sh [DIVISOR] [WORKLOAD...]
# DIVISOR divides every line count (1: full size; CI uses 1000). The proxy
# reads both files and writes as many bytes as the tool's output has. Each
# command runs RUNS times (default 5), alternating, and the median counts.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
divisor=${1:-1}
shift || true
workloads=${*:-L1M T200M R10M}
runs=${RUNS:-5}
work=${BENCH_DIR:-$(mktemp -d /tmp/linemerge-bench.XXXXXX)}
mkdir -p "$work"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLINEMERGE_TESTS=OFF \
  -DLINEMERGE_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target linemerge make_workload >/dev/null
tool=$PWD/build-bench/linemerge

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs a command, printing "seconds peak-RSS-KiB". Dirty pages of the run
# before are flushed first, so that their writeback does not slow this one.
measure() {
  sync
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" </dev/null >/dev/null 2>&1
  end=$(date +%s%N)
  printf '%d.%06d %s\n' $(((end - start) / 1000000000)) \
    $(((end - start) / 1000 % 1000000)) "$(cat "$work/rss")"
}

printf '%-6s %10s %10s %10s %7s %9s %8s\n' workload input_MB append_MB tool_s proxy_s ratio peak_MB
for name in $workloads; do
  dir=$work/$name
  mkdir -p "$dir"
  ./build-bench/make_workload "$name" "$divisor" "$dir"
  tool_times=()
  proxy_times=()
  rss=0
  for ((i = 0; i < runs; i++)); do
    read -r t m < <(measure setsid -w "$tool" "$dir/in.txt" "$dir/app.txt" "$dir/out.txt" 2)
    tool_times+=("$t")
    ((m > rss)) && rss=$m
    bytes=$(stat -c %s "$dir/out.txt")
    read -r t _ < <(measure sh -c "cat '$dir/in.txt' '$dir/app.txt' >/dev/null && head -c $bytes /dev/zero >'$dir/proxy.txt'")
    proxy_times+=("$t")
  done
  grep -q . "$dir/out.txt" || { echo "no output for $name" >&2; exit 1; }
  tool_s=$(printf '%s\n' "${tool_times[@]}" | median)
  proxy_s=$(printf '%s\n' "${proxy_times[@]}" | median)
  awk -v n="$name" -v i="$(stat -c %s "$dir/in.txt")" -v a="$(stat -c %s "$dir/app.txt")" \
      -v t="$tool_s" -v p="$proxy_s" -v r="$rss" 'BEGIN {
    ratio = p > 0 ? t / p : 0
    printf "%-6s %10.1f %10.1f %10.3f %7.3f %9.2f %8.1f\n", n, i / 1e6, a / 1e6, t, p, ratio, r / 1024 }'
  rm -f "$dir/out.txt" "$dir/proxy.txt"
done
[ -n "${BENCH_DIR:-}" ] || rm -rf "$work"
