#!/usr/bin/env bash
# Runs one linemerge merge spread over several hosts with GNU parallel:
#
#   tools/spread.sh INPUT APPEND OUTPUT POSITION HOSTS [BLOCK]
#
# The first four are linemerge's own. HOSTS is a list in GNU parallel's -S
# syntax, e.g. 2/:,4/node1,4/node2 (":" is this machine, the number before
# "/" its job slots). BLOCK is the size of one job's share of INPUT, in
# parallel's --block syntax: 64M, or -4 for four shares per job slot (the
# default: parallel's own, ten shares per job slot).
#
# INPUT is split at line ends, every host gets a copy of APPEND (rsync),
# each job merges its share with the linemerge on its host's PATH, and the
# shares are joined in input order. Each output line depends only on its
# input line and on APPEND, so OUTPUT is byte for byte what one run of
# linemerge writes. It goes to a temporary file beside OUTPUT, renamed to
# OUTPUT only when every job succeeded and it holds one line for every
# input line; after a failure OUTPUT is left as it was. Only when OUTPUT
# names standard output or an existing pipe or device is it written
# directly.
#
# It ends as linemerge does: "Finished." and status 0, or "At least one
# file open error." (nothing was merged: a file, a host, the tool or the
# copy of APPEND is missing) or "At least one file read or write error."
# (a job failed) and status 255, with the reasons as "linemerge: ...". The
# message goes to standard output, or to standard error when OUTPUT names
# standard output. Unlike linemerge it never waits for a key.
set -uo pipefail

readonly finished="Finished."
readonly open_failed="At least one file open error."
readonly read_write_failed="At least one file read or write error."
readonly exit_success=0
readonly exit_failure=255
# The job statuses that tell a failed open from the other failures.
readonly job_open_failed=2
readonly job_read_write_failed=3

if (($# < 5 || $# > 6)); then
  echo "usage: $0 INPUT APPEND OUTPUT POSITION HOSTS [BLOCK]" >&2
  exit "$exit_failure"
fi
if ! command -v parallel >/dev/null; then
  echo "$0: needs GNU parallel (the Debian package parallel)" >&2
  exit "$exit_failure"
fi
input=$1
append=$2
output=$3
position=$4
hosts=$5
block=${6:-}

# Where the closing message goes; standard error when OUTPUT names
# standard output, so that the merged lines stay clean.
message_fd=1
# The statuses of the jobs' run: parallel's, and that of writing OUTPUT.
parallel_status=0
write_status=0
# The temporary file that becomes OUTPUT; none while OUTPUT is written
# directly.
temporary=""
scratch=$(mktemp -d "${TMPDIR:-/tmp}/linemerge-spread.XXXXXX") || exit "$exit_failure"
trap 'rm -rf "$scratch"; [ -z "$temporary" ] || rm -f "$temporary"' EXIT
trap 'exit "$exit_failure"' HUP INT TERM

# A name as it appears in messages, the way linemerge shows names: as it
# is when the shell would read it back unchanged, in double quotes when
# only a single quote needs care, else quoted by bash.
quoted() {
  local name=$1
  if [[ $name =~ ^[]A-Za-z0-9%+,./_@-]+$ ]]; then
    printf '%s' "$name"
  elif [[ $name == *\'* && ! $name =~ [[:cntrl:]\$\`\\\"!] ]]; then
    printf '"%s"' "$name"
  else
    printf '%s' "${name@Q}"
  fi
}

# A word for the hosts' shells: always in single quotes.
shell_word() {
  local escaped=${1//\'/\'\\\'\'}
  printf "'%s'" "$escaped"
}

# Says what went wrong with NAME: "linemerge: NAME: REASON".
describe() {
  echo "linemerge: $(quoted "$1"): $2" >&2
}

# Shows the closing message MESSAGE and exits with STATUS. On a terminal
# the line is ended, as linemerge ends it after the key press.
finish() {
  printf '%s' "$1" >&"$message_fd"
  if [ -t "$message_fd" ]; then echo >&"$message_fd"; fi
  exit "$2"
}

# The reason an open of PATH for reading fails, from the shell's own
# message ("...: PATH: No such file or directory"); empty when it opens.
open_failure() {
  local message
  message=$( { : <"$1"; } 2>&1) && return
  printf '%s' "${message##*: }"
}

# Checks the files on this machine. Returns 1 after describing each problem.
check_local_files() {
  local path reason status=0
  for path in "$input" "$append"; do
    reason=$(open_failure "$path")
    if [ -z "$reason" ] && [ -d "$path" ]; then reason="Is a directory"; fi
    if [ -n "$reason" ]; then
      describe "$path" "$reason"
      status=1
    fi
  done
  if [ -e "$append" ] && [ ! -f "$append" ]; then
    describe "$append" "is not a regular file, which every host needs a copy of"
    status=1
  fi
  # -ef compares device and inode, so links and other spellings count.
  if [ "$output" -ef "$input" ]; then
    describe "$output" "is the input file"
    status=1
  elif [ "$output" -ef "$append" ]; then
    describe "$output" "is the append file"
    status=1
  fi
  return "$status"
}

# Prints the sshlogins of HOSTS as parallel tags them: without the job
# slots, one per line, each once.
sshlogins() {
  local login
  local -a logins
  IFS=, read -r -a logins <<<"$hosts"
  for login in "${logins[@]}"; do
    if [[ $login =~ ^[0-9]+/(.*)$ ]]; then login=${BASH_REMATCH[1]}; fi
    printf '%s\n' "$login"
  done | awk 'NF && !seen[$0]++'
}

# How a host is named in messages.
host_name() {
  if [ "$1" = ":" ]; then echo "this machine"; else printf '%s' "$1"; fi
}

# Copies APPEND to every host (rsync through parallel's --basefile, once;
# rsync sends only what changed) and checks on each that linemerge and
# setsid are on the PATH and that the copy is there and equals the local
# file. Returns 1 after saying which host lacks what.
check_hosts() {
  local checksum
  checksum=$(cksum <"$append") || return 1
  local app
  app=$(shell_word "$append")
  local check="command -v linemerge >/dev/null 2>&1 || echo 'no linemerge on the PATH';"
  check+=" command -v setsid >/dev/null 2>&1 || echo 'no setsid on the PATH';"
  check+=" if [ ! -f $app ] || [ ! -r $app ]; then echo $app': not there';"
  check+=" elif [ \"\$(cksum <$app)\" != '$checksum' ]; then"
  check+=" echo $app': differs from the local copy'; fi; echo ok"
  # -j0: every host at once.
  parallel --will-cite -j0 --nonall --tag -S "$hosts" --basefile "$append" \
    "$check" </dev/null >"$scratch/check.out" 2>"$scratch/check.err"
  local parallel_status=$?
  # Lines from the hosts: "LOGIN<TAB>ok", or "LOGIN<TAB>what is missing".
  local login text answered="" verdicts=""
  while IFS=$'\t' read -r login text; do
    text=${text%$'\r'}
    if [ "$text" = ok ]; then
      answered+="$login"$'\n'
    else
      verdicts+="linemerge: $(host_name "$login"): $text"$'\n'
    fi
  done <"$scratch/check.out"
  while read -r login; do
    if ! grep -qxF -- "$login" <<<"$answered"; then
      verdicts+="linemerge: $(host_name "$login"): no answer to the check"$'\n'
    fi
  done < <(sshlogins)
  if ((parallel_status == 0)) && [ -z "$verdicts" ]; then return 0; fi
  # What ssh, rsync and parallel said, without parallel's tags and ssh's
  # carriage returns, each line once; then the verdicts.
  tr '\r' '\n' <"$scratch/check.err" |
    awk '{ sub(/^[^\t]*\t/, "") } NF && !seen[$0]++' >&2
  printf '%s' "$verdicts" >&2
  return 1
}

# What a job runs on its host: linemerge on the job's share, in a session
# of its own so that it has no terminal to wait for a key on. Its merged
# lines go to the job's standard output; its standard error goes through
# awk, which passes on the reasons and turns the closing message into the
# job's status: 0, job_open_failed, or job_read_write_failed for a read or
# write error or a job that ended without a closing message. A failed job
# also names its host, which parallel gives it in $PARALLEL_SSHLOGIN.
job_command() {
  local filter="{ if (NR > 1) print held; held = \$0 }"
  filter+=" END { if (held == \"$finished\") exit 0;"
  filter+=" if (held != \"$open_failed\" && held != \"$read_write_failed\" && NR > 0) print held;"
  filter+=" print \"linemerge: \" (host == \":\" ? \"this machine\" : host) \": a job failed\";"
  filter+=" exit held == \"$open_failed\" ? $job_open_failed : $job_read_write_failed }"
  printf '%s' "{ setsid -w linemerge /dev/stdin $(shell_word "$append")" \
    " /dev/stdout $(shell_word "$position") 2>&1 >&3 3>&- |" \
    " awk -v host=\"\$PARALLEL_SSHLOGIN\" '$filter' >&2; } 3>&1"
}

# parallel's messages about its own halt, and their repeats, are dropped;
# every other line of the jobs' standard error is passed on once.
filter_job_errors() {
  awk '
    { sub(/\r$/, "") }
    /^parallel: This job failed:$/ { skip_command = 1; next }
    skip_command { skip_command = 0; next }
    /^parallel: Starting no more jobs\./ { next }
    !seen[$0]++ { print; fflush() }'
}

# Runs the jobs, their output in input order into descriptor 5. Sets
# parallel_status, and write_status with the reason in scratch/write.err.
run_jobs() {
  local -a options=(--will-cite -k -S "$hosts")
  # "soon": a failed job starts no new one; the running ones finish their
  # share, so that every failed job's reasons get through -k's ordering.
  options+=(--halt "soon,fail=1")
  if [ -n "$block" ]; then options+=(--block "$block"); fi
  local job
  job=$(job_command)
  exec 4> >(filter_job_errors >&2)
  local filter_pid=$!
  # cat writes the output, as parallel does not report a failed write.
  if [ -f "$input" ]; then
    parallel "${options[@]}" --pipepart -a "$input" "$job" </dev/null 2>&4 |
      cat >&5 2>"$scratch/write.err"
  else
    parallel "${options[@]}" --pipe "$job" <"$input" 2>&4 |
      cat >&5 2>"$scratch/write.err"
  fi
  local -a statuses=("${PIPESTATUS[@]}")
  parallel_status=${statuses[0]}
  write_status=${statuses[1]}
  # The reasons reach standard error before the closing message.
  exec 4>&- 5>&-
  wait "$filter_pid"
}

# The reason in a tool's message in FILE ("tool: ...: reason").
reason_in() {
  local message
  message=$(head -n 1 -- "$1")
  printf '%s' "${message##*: }"
}

# Opens descriptor 5 for the merged lines: standard output as it is (a >>
# stays appending), an existing pipe or device by its name, else a new
# temporary file beside OUTPUT, named in $temporary, with the mode that
# linemerge would give OUTPUT. Returns 1 after describing a failure.
open_output() {
  if ((message_fd == 2)); then
    exec 5>&1
    return
  fi
  local target=$output
  if [ ! -e "$output" ] || [ -f "$output" ]; then
    if ! temporary=$(mktemp -- "$(dirname -- "$output")/.$(basename -- "$output").spread-XXXXXX" \
      2>"$scratch/open.err"); then
      temporary=""
      describe "$output" "$(reason_in "$scratch/open.err")"
      return 1
    fi
    if [ -e "$output" ]; then
      chmod --reference="$output" -- "$temporary"
    else
      chmod "$(printf '%o' $((8#664 & ~8#$(umask))))" -- "$temporary"
    fi
    target=$temporary
  fi
  if ! { exec 5>"$target"; } 2>"$scratch/open.err"; then
    describe "$output" "$(reason_in "$scratch/open.err")"
    return 1
  fi
}

# The number of lines linemerge writes for FILE: one for every line, the
# last counted also without its line end.
expected_lines() {
  local lines
  lines=$(wc -l <"$1")
  if [ -s "$1" ] && [ "$(tail -c 1 -- "$1" | od -An -tx1 | tr -d ' ')" != 0a ]; then
    lines=$((lines + 1))
  fi
  echo "$lines"
}

# Puts the temporary file in OUTPUT's place once it holds one line for
# every input line (when the input can be read again to count them).
# Returns 1 after describing a failure.
replace_output() {
  if [ -f "$input" ]; then
    local written wanted
    written=$(wc -l <"$temporary")
    wanted=$(expected_lines "$input")
    if ((written != wanted)); then
      describe "$output" "$written lines merged for $wanted input lines"
      return 1
    fi
  fi
  if ! mv -f -- "$temporary" "$output" 2>"$scratch/rename.err"; then
    describe "$output" "$(reason_in "$scratch/rename.err")"
    return 1
  fi
  temporary=""
}

main() {
  # The script's own standard output: /dev/stdout would name that of a
  # command substitution there.
  if [ "$output" -ef "/proc/$$/fd/1" ]; then message_fd=2; fi
  check_local_files || finish "$open_failed" "$exit_failure"
  open_output || finish "$open_failed" "$exit_failure"
  check_hosts || finish "$open_failed" "$exit_failure"
  run_jobs
  if ((write_status != 0)); then
    describe "$output" "$(reason_in "$scratch/write.err")"
    finish "$read_write_failed" "$exit_failure"
  fi
  if ((parallel_status == job_open_failed)); then
    finish "$open_failed" "$exit_failure"
  elif ((parallel_status != 0)); then
    finish "$read_write_failed" "$exit_failure"
  fi
  if [ -n "$temporary" ]; then
    replace_output || finish "$read_write_failed" "$exit_failure"
  fi
  finish "$finished" "$exit_success"
}

main
