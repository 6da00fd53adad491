#!/usr/bin/env bash
# Times linemerge on generated workloads (bench/make_workload.cc says what
# each holds) and prints a Markdown table like the README's:
#   bench/run.sh [DIVISOR] [WORKLOAD...]
# DIVISOR divides every line count (1: full size; CI uses 1000). Without
# WORKLOADs, all of them run. Environment:
#   RUNS     runs of each command (default 5), alternating; the median counts
#   TIMEOUT  seconds after which a run of the tool is ended (default none);
#            its row then says "timeout" and the workload's other runs are
#            skipped
#   BENCH_DIR  where the files go (kept afterwards); default a temporary one
#
# Most workloads time the tool against an I/O-limit proxy that reads both
# files and writes as many bytes as the tool's output has. MANY4M times the
# tool on its files against the tool on MANY2M's, whose input is half as
# long and whose append file is the same; MIXEDPIPE and PIPEIN time the
# tool with the append or the input file on a pipe against the tool with
# the same files named directly; REPEAT and REPEAT2 against
# `grep -F` looking for the same keyword; EXAMPLE measures the tool's CPU
# time and memory on examples/. Peak RSS is the largest of all runs (for
# EXAMPLE the median). Below the table: the targets met and missed.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh

all_workloads=(L1M T200M R10M MIXED WORDS MANY MANY2M MANY4M LONG SHORT
  DIGITS IDS URLS BINARY MIXEDPIPE PIPEIN DENSE REPEAT REPEAT2 EXAMPLE)
divisor=${1:-1}
shift || true
workloads=("$@")
[ $# -gt 0 ] || workloads=("${all_workloads[@]}")
runs=${RUNS:-5}
timeout_s=${TIMEOUT:-}
for name in "${workloads[@]}"; do
  if [[ " ${all_workloads[*]} " != *" $name "* ]]; then
    echo "unknown workload $name (known: ${all_workloads[*]})" >&2
    exit 2
  fi
done
work=${BENCH_DIR:-$(mktemp -d /tmp/linemerge-bench.XXXXXX)}
mkdir -p "$work"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLINEMERGE_TESTS=OFF \
  -DLINEMERGE_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target linemerge make_workload >/dev/null
tool=$PWD/build-bench/linemerge
# The tool in a session of its own, so that the final key wait returns at
# once; under TIMEOUT, ended after that many seconds (`timeout` exits 124).
run_tool=(setsid -w "$tool")
[ -z "$timeout_s" ] || run_tool=(timeout -k 5 "$timeout_s" "${run_tool[@]}")

# Targets: a ratio to the proxy (or piped / direct), else a description
# checked in its own place below. Every row also has the memory target.
declare -A ratio_target=([L1M]=1.5 [T200M]=2 [R10M]=1.5 [MIXED]=2.5
  [WORDS]=2 [MANY2M]=3 [LONG]=1.5 [SHORT]=2 [MIXEDPIPE]=1.2 [PIPEIN]=1.3)
declare -A other_target=([MANY]="-" [DIGITS]="-" [IDS]="-" [URLS]="-"
  [BINARY]="-" [MANY4M]="<= 2 x MANY2M's time"
  [DENSE]="peak RSS <= 100 MB" [REPEAT]="< 0.5 s" [REPEAT2]="-"
  [EXAMPLE]="< 3 ms CPU, < 8 MB")
rss_limit_mb=100

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Arithmetic on decimals: calc FORMAT EXPRESSION [VAR=VALUE...].
calc() {
  local format=$1 expression=$2 assignments=() assignment
  shift 2
  for assignment in "$@"; do assignments+=(-v "$assignment"); done
  awk "${assignments[@]}" "BEGIN { printf \"$format\", ($expression) }"
}
size_text() {
  awk -v b="$1" 'BEGIN {
    if (b >= 1e5) printf "%.1f MB", b / 1e6; else printf "%.1f kB", b / 1e3 }'
}
mb_text() {
  awk -v k="$1" 'BEGIN {
    m = k / 1024; if (m < 10) printf "%.1f MB", m; else printf "%.0f MB", m }'
}
row() { printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }

# Runs a command, printing "seconds peak-RSS-KiB exit-status". Dirty pages
# of the run before are flushed first, so that their writeback does not
# slow this one.
measure() {
  sync
  local start end status=0
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" </dev/null >/dev/null 2>&1 ||
    status=$?
  end=$(date +%s%N)
  printf '%d.%06d %s %d\n' $(((end - start) / 1000000000)) \
    $(((end - start) / 1000 % 1000000)) "$(tail -n 1 "$work/rss")" "$status"
}

timed_out() { [ -n "$timeout_s" ] && { [ "$1" = 124 ] || [ "$1" = 137 ]; }; }

# The results of the current workload, set by the run_* functions: the
# tool's median time (or "timeout" or "failed"), the other command's
# median, and the tool's peak RSS in KiB.
tool_s=
other_s=
proxy_growth=
rss=0

# Checks one run of the tool ($1: its exit status; $2: its output) and
# takes its peak RSS ($3) into rss. Returns 1 when the workload cannot go
# on.
tool_run_ok() {
  local status=$1 output=$2 kib=$3
  ((kib > rss)) && rss=$kib
  if timed_out "$status"; then
    tool_s=timeout
    return 1
  fi
  if [ "$status" != 0 ] || ! grep -q . "$output"; then
    echo "$name: the tool exited with status $status" >&2
    tool_s=failed
    return 1
  fi
  return 0
}

# Times the I/O-limit proxy on input $1 and append file $2, writing as many
# bytes as the tool's output $3 has to $3.proxy; prints the seconds.
measure_proxy() {
  local bytes t
  bytes=$(stat -c %s "$3")
  read -r t _ _ < <(measure sh -c "cat '$1' '$2' >/dev/null && head -c $bytes /dev/zero >'$3.proxy'")
  echo "$t"
}

# The tool against the I/O-limit proxy. Each command writes over its own
# output of the run before, so both pay for emptying it; this is part of
# what the targets were set against.
run_against_proxy() {
  local in=$1 app=$2 position=$3 out=$4
  local tool_times=() proxy_times=() t m status
  for ((i = 0; i < runs; i++)); do
    read -r t m status < <(measure "${run_tool[@]}" "$in" "$app" "$out" "$position")
    tool_run_ok "$status" "$out" "$m" || return 0
    tool_times+=("$t")
    proxy_times+=("$(measure_proxy "$in" "$app" "$out")")
  done
  rm -f "$out" "$out.proxy"
  tool_s=$(printf '%s\n' "${tool_times[@]}" | median)
  other_s=$(printf '%s\n' "${proxy_times[@]}" | median)
}

# The tool with file number $5 (1: input, 2: append) read from a pipe,
# against the tool with both files named directly; both write over the
# same output.
run_piped_against_direct() {
  local in=$1 app=$2 position=$3 out=$4 piped=$5
  local piped_times=() direct_times=() t m status
  local piped_args=("$in" /dev/stdin) source=$app
  [ "$piped" = 2 ] || { piped_args=(/dev/stdin "$app"); source=$in; }
  for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2016 # The inner shell expands its arguments.
    read -r t m status < <(measure bash -c 'cat "$1" | "${@:2}"' _ "$source" \
      "${run_tool[@]}" "${piped_args[@]}" "$out" "$position")
    tool_run_ok "$status" "$out" "$m" || return 0
    piped_times+=("$t")
    read -r t m status < <(measure "${run_tool[@]}" "$in" "$app" "$out" "$position")
    tool_run_ok "$status" "$out" "$m" || return 0
    direct_times+=("$t")
  done
  rm -f "$out"
  tool_s=$(printf '%s\n' "${piped_times[@]}" | median)
  other_s=$(printf '%s\n' "${direct_times[@]}" | median)
}

# The tool on this workload's files against the tool on workload $5's,
# alternated run by run: two rows measured minutes apart differ by as much
# as the machine's speed changes in between, which here was more than the
# target allows. The proxy runs on both too, after each run of the tool,
# and proxy_growth says how much longer it took on this workload's files.
# Each command writes over its own output of the run before.
run_against_workload() {
  local in=$1 app=$2 position=$3 out=$4 other=$5
  local tool_times=() other_times=() proxy_times=() other_proxy_times=()
  local t m status
  for ((i = 0; i < runs; i++)); do
    read -r t m status < <(measure "${run_tool[@]}" "$in" "$app" "$out" "$position")
    tool_run_ok "$status" "$out" "$m" || return 0
    tool_times+=("$t")
    proxy_times+=("$(measure_proxy "$in" "$app" "$out")")
    read -r t m status < <(measure "${run_tool[@]}" "$work/$other/in.txt" \
      "$work/$other/app.txt" "$out.other" "$position")
    tool_run_ok "$status" "$out.other" "$m" || return 0
    other_times+=("$t")
    other_proxy_times+=("$(measure_proxy "$work/$other/in.txt" \
      "$work/$other/app.txt" "$out.other")")
  done
  rm -f "$out" "$out.proxy" "$out.other" "$out.other.proxy"
  tool_s=$(printf '%s\n' "${tool_times[@]}" | median)
  other_s=$(printf '%s\n' "${other_times[@]}" | median)
  proxy_growth=$(calc '%.2f' "a / b" \
    a="$(printf '%s\n' "${proxy_times[@]}" | median)" \
    b="$(printf '%s\n' "${other_proxy_times[@]}" | median)")
}

# The tool against `grep -F` with the input line's keyword on the append
# file.
run_against_grep() {
  local in=$1 app=$2 position=$3 out=$4
  local tool_times=() grep_times=() t m status
  local grep_cmd=(grep -F -f "$out.keyword" "$app")
  [ -z "$timeout_s" ] || grep_cmd=(timeout -k 5 "$timeout_s" "${grep_cmd[@]}")
  awk -v p="$position" '{ print $p; exit }' "$in" >"$out.keyword"
  for ((i = 0; i < runs; i++)); do
    read -r t m status < <(measure "${run_tool[@]}" "$in" "$app" "$out" "$position")
    tool_run_ok "$status" "$out" "$m" || return 0
    tool_times+=("$t")
    read -r t _ status < <(measure "${grep_cmd[@]}")
    if timed_out "$status"; then t=timeout; fi
    grep_times+=("$t")
  done
  rm -f "$out" "$out.keyword"
  tool_s=$(printf '%s\n' "${tool_times[@]}" | median)
  other_s=$(printf '%s\n' "${grep_times[@]}" | median)
}

# The tool's CPU time (user + sys) in ms per run on examples/: each sample
# is the mean of 20 runs, from the `times` of a fresh shell whose only
# children they are (`times` counts whole milliseconds, too coarse for one
# run). Peak RSS: the median of RUNS runs.
run_example() {
  local out=$1 samples=() rss_samples=() sample t m status
  for ((i = 0; i < runs; i++)); do
    read -r t m status < <(measure "${run_tool[@]}" examples/input.txt \
      examples/append.txt "$out" 2)
    tool_run_ok "$status" "$out" "$m" || return 0
    rss_samples+=("$m")
    # shellcheck disable=SC2016 # The inner shell expands its arguments.
    sample=$(setsid -w bash -c '
      for ((i = 0; i < 20; i++)); do "$@" >/dev/null || exit 1; done
      times' _ "$tool" examples/input.txt examples/append.txt "$out" 2 \
      </dev/null | awk 'NR == 2 {
        split($1, u, /[ms]/); split($2, s, /[ms]/)
        print (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 / 20 }') || {
      echo "$name: the tool failed on examples/" >&2
      tool_s=failed
      return 0
    }
    samples+=("$sample")
  done
  rm -f "$out"
  tool_s=$(printf '%s\n' "${samples[@]}" | median)
  rss=$(printf '%s\n' "${rss_samples[@]}" | median)
}

declare -A generated
# Writes the files of workload $1 into $work/$1, once per run.
generate() {
  [ -z "${generated[$1]:-}" ] || return 0
  mkdir -p "$work/$1"
  local start
  start=$(date +%s%N)
  ./build-bench/make_workload "$1" "$divisor" "$work/$1"
  echo "generated $1 in $(calc '%.1f' "($(date +%s%N) - $start) / 1e9") s" >&2
  generated[$1]=1
}

declare -A tool_time
verdicts=()
failed=0
# Notes whether workload $name met its target: $1 is "1" when it did, $2
# says what was measured.
verdict() {
  if [ "$1" = 1 ]; then verdicts+=("met:    $name: $2"); else verdicts+=("missed: $name: $2"); fi
}

# Other work on the machine skews the times: the highest 1-minute load
# average seen before each row and at the end shows whether there was any
# (this benchmark alone keeps it below about 1.5).
load_max=0
note_load() {
  load_max=$(calc '%.2f' "l > m ? l : m" l="$(cut -d ' ' -f 1 /proc/loadavg)" m="$load_max")
}
row workload input append tool proxy ratio target "peak RSS"
row --- --- --- --- --- --- --- ---
for name in "${workloads[@]}"; do
  note_load
  files=$name
  [ "$name" != MIXEDPIPE ] || files=MIXED
  [ "$name" = EXAMPLE ] || generate "$files"
  [ "$name" != MANY4M ] || generate MANY2M
  dir=$work/$files
  in=$dir/in.txt
  app=$dir/app.txt
  position=2
  [ "$name" != WORDS ] || position=3
  [ "$name" != IDS ] || position=1
  [ "$name" != EXAMPLE ] || { in=examples/input.txt; app=examples/append.txt; }
  out=$work/$name.out
  tool_s=
  other_s=
  rss=0
  case $name in
  MANY4M) run_against_workload "$in" "$app" "$position" "$out" MANY2M ;;
  MIXEDPIPE) run_piped_against_direct "$in" "$app" "$position" "$out" 2 ;;
  PIPEIN) run_piped_against_direct "$in" "$app" "$position" "$out" 1 ;;
  REPEAT | REPEAT2) run_against_grep "$in" "$app" "$position" "$out" ;;
  EXAMPLE) run_example "$out" ;;
  *) run_against_proxy "$in" "$app" "$position" "$out" ;;
  esac

  target=${ratio_target[$name]:-${other_target[$name]}}
  [ -z "${ratio_target[$name]:-}" ] || target="<= $target"
  input_text=$(size_text "$(stat -c %s "$in")")
  append_text=$(size_text "$(stat -c %s "$app")")
  rss_text=$(mb_text "$rss")
  if [ "$tool_s" = failed ]; then
    failed=1
    row "$name" "$input_text" "$append_text" failed - - "$target" -
    verdict 0 "the tool failed (see above)"
    continue
  fi
  if [ "$tool_s" = timeout ]; then
    # The peak of a run that was ended is only a lower bound.
    row "$name" "$input_text" "$append_text" "timeout (> $timeout_s s)" - - \
      "$target" ">= $rss_text"
    verdict 0 "timed out after $timeout_s s"
    continue
  fi
  tool_time[$name]=$tool_s
  rss_ok=$(calc '%d' "k / 1024 <= $rss_limit_mb" k="$rss")
  rss_note="peak RSS $rss_text"
  case $name in
  EXAMPLE)
    cpu_ok=$(calc '%d' "t < 3 && k / 1024 < 8" t="$tool_s" k="$rss")
    row "$name" "$input_text" "$append_text" "$(calc '%.2f' t t="$tool_s") ms CPU" \
      - - "$target" "$rss_text"
    verdict "$cpu_ok" "$(calc '%.2f' t t="$tool_s") ms CPU, $rss_note"
    ;;
  MANY4M)
    ratio=$(calc '%.2f' "t / o" t="$tool_s" o="$other_s")
    row "$name" "$input_text" "$append_text" "$(calc '%.3f' t t="$tool_s") s" \
      "$(calc '%.3f' t t="$other_s") s MANY2M" "$ratio" "$target" "$rss_text"
    verdict "$(calc '%d' "r <= 2 && o" r="$ratio" o="$rss_ok")" \
      "time $ratio x MANY2M's (the proxy's: $proxy_growth x), $rss_note"
    ;;
  MIXEDPIPE | PIPEIN)
    ratio=$(calc '%.2f' "p / d" p="$tool_s" d="$other_s")
    row "$name" "$input_text" "$append_text" "$(calc '%.3f' t t="$tool_s") s piped" \
      "$(calc '%.3f' t t="$other_s") s direct" "$ratio" "$target" "$rss_text"
    verdict "$(calc '%d' "r <= ${ratio_target[$name]} && o" r="$ratio" o="$rss_ok")" \
      "piped / direct $ratio, $rss_note"
    ;;
  REPEAT | REPEAT2)
    if [ "$other_s" = timeout ]; then
      grep_text="timeout (> $timeout_s s) grep -F"
      ratio=-
    else
      grep_text="$(calc '%.3f' t t="$other_s") s grep -F"
      ratio=$(calc '%.1f' "t / (g > 0 ? g : 1e-6)" t="$tool_s" g="$other_s")
    fi
    row "$name" "$input_text" "$append_text" "$(calc '%.3f' t t="$tool_s") s" \
      "$grep_text" "$ratio" "$target" "$rss_text"
    if [ "$name" = REPEAT ]; then
      verdict "$(calc '%d' "t < 0.5 && o" t="$tool_s" o="$rss_ok")" \
        "$(calc '%.3f' t t="$tool_s") s, $rss_note"
    else
      verdict "$rss_ok" "$rss_note"
    fi
    ;;
  *)
    ratio=$(calc '%.2f' "t / (p > 0 ? p : 1e-6)" t="$tool_s" p="$other_s")
    row "$name" "$input_text" "$append_text" "$(calc '%.3f' t t="$tool_s") s" \
      "$(calc '%.3f' t t="$other_s") s" "$ratio" "$target" "$rss_text"
    if [ -n "${ratio_target[$name]:-}" ]; then
      verdict "$(calc '%d' "r <= ${ratio_target[$name]} && o" r="$ratio" o="$rss_ok")" \
        "ratio $ratio, $rss_note"
    else
      verdict "$rss_ok" "$rss_note"
    fi
    ;;
  esac
done

# Targets that compare two rows.
if [ -n "${tool_time[REPEAT]:-}" ] && [ -n "${tool_time[REPEAT2]:-}" ]; then
  growth=$(calc '%.2f' "b / a" a="${tool_time[REPEAT]}" b="${tool_time[REPEAT2]}")
  verdicts+=("note:   REPEAT2 took $growth x REPEAT's time (2 is linear, 4 quadratic)")
fi
echo
echo "Targets (set for DIVISOR 1; every row: peak RSS <= $rss_limit_mb MB):"
printf '  %s\n' "${verdicts[@]}"
note_load
echo "Highest load average (1 min) seen: $load_max"
[ -n "${BENCH_DIR:-}" ] || rm -rf "$work"
exit "$failed"
