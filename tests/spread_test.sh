#!/usr/bin/env bash
# Checks tools/spread.sh, the merge spread over hosts with GNU parallel,
# against single runs of the built tool.
#
#   tests/spread_test.sh local LINEMERGE_EXECUTABLE
#     two job slots on this machine: a 20 MB input in about 80 shares,
#     with CRLF and a last line without LF; an empty input; an input
#     through a pipe; standard output as the output; the position hint; a
#     run from a terminal whose jobs have none; and the failures, each with
#     status 255, its reason and no output.
#   tests/spread_test.sh ssh LINEMERGE_EXECUTABLE
#     one local slot and two on "nodeA" of a throwaway sshd on 127.0.0.1;
#     hosts that lack the tool, the copy of the append file, rsync or an
#     answer, or hold another append file; a job that fails halfway.
#
# No linemerge is installed: the hosts find it on a PATH in the test's
# own directory. Exits 77 (skipped) only when the ssh test cannot run
# sshd: without root, or without openssh-server.
set -euo pipefail
mode=$1
exe=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
spread=$source_dir/tools/spread.sh
tmp=$(mktemp -d)
sshd_pid=""
cleanup() {
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The case being checked, for the messages.
case_name=""
fail() {
  echo "spread_test ($mode${case_name:+, $case_name}): $*" >&2
  exit 1
}

# GNU parallel keeps its state in a home of the test's own.
export PARALLEL_HOME=$tmp/parallel-home
mkdir -p "$PARALLEL_HOME"

# The linemerge that the hosts find: a wrapper that notes each job in
# jobs.log in its working directory, so that the tests see where and how
# often jobs ran, and whether a job had a controlling terminal.
mkdir "$tmp/bin"
cat >"$tmp/bin/linemerge" <<END
#!/bin/sh
if (: </dev/tty) 2>/dev/null; then
  echo "job with a terminal" >>jobs.log
else
  echo job >>jobs.log
fi
exec '$exe' "\$@"
END
chmod +x "$tmp/bin/linemerge"
# A linemerge whose output breaks off after 64 KiB, as when a job's
# connection fails halfway: the tool fails writing, with its reason.
mkdir "$tmp/failing-bin"
cat >"$tmp/failing-bin/linemerge" <<END
#!/bin/sh
'$exe' "\$@" | head -c 65536
END
chmod +x "$tmp/failing-bin/linemerge"
# A linemerge that merges only the first ten lines of its share and still
# says Finished.: the count of output lines must catch it.
mkdir "$tmp/lossy-bin"
cat >"$tmp/lossy-bin/linemerge" <<END
#!/bin/sh
{ head -n 10; cat >/dev/null; } | '$exe' "\$@"
END
chmod +x "$tmp/lossy-bin/linemerge"
mkdir "$tmp/empty-bin"
system_path=$PATH
export PATH=$tmp/bin:$system_path

# Writes LINES input lines to FILE: keywords at word 2, some found in the
# append file of make_append and some not, some lines too short for
# position 2, every seventh line ending in CRLF, and the last line
# without LF.
make_input() {
  awk -v lines="$2" 'BEGIN {
    seed = 12345  # Park and Miller: exact in the doubles of every awk.
    for (i = 1; i <= lines; i++) {
      seed = (seed * 16807) % 2147483647
      key = sprintf("K%05d", seed % 30000)
      if (i % 13 == 0) line = "short"
      else line = sprintf("2026-12-12T%02d:%02d %s GET /api/items/%d 200", \
                          i % 24, i % 60, key, seed % 100000)
      if (i % 7 == 0) line = line "\r"
      printf "%s%s", line, (i < lines ? "\n" : "")
    }
  }' >"$1"
}

# The append file: 25,000 of the 30,000 keywords, some lines in CRLF,
# some keywords twice (the first counts).
make_append() {
  awk 'BEGIN {
    for (i = 0; i < 30000; i++) {
      if (i % 6 == 5) continue
      printf "|K%05d|city%02d|status=ok%s\n", i, i % 100, (i % 5 == 0 ? "\r" : "")
      if (i % 11 == 0) printf "|K%05d|again\n", i
    }
  }' >"$1"
}

# One run of the tool itself, the reference: reference IN APPEND OUT POS.
reference() {
  setsid -w "$exe" "$1" "$2" "$3" "$4" </dev/null >/dev/null 2>&1 ||
    fail "the single run failed on $1"
}

# Runs spread.sh with the arguments given, in a new session without a
# terminal; its standard output and error go to spread.out and
# spread.err, its exit status to $status.
run_spread() {
  status=0
  setsid -w bash "$spread" "$@" </dev/null >spread.out 2>spread.err ||
    status=$?
}

# Checks that spread.sh succeeded and wrote what the single run wrote.
expect_same() {
  local output=$1 expected=$2
  [ "$status" = 0 ] || fail "status $status: $(cat spread.err)"
  [ "$(cat spread.out)" = Finished. ] || fail "stdout: $(cat spread.out)"
  [ ! -s spread.err ] || fail "stderr: $(od -c spread.err | head)"
  cmp "$expected" "$output" || fail "$output differs from a single run"
  leftovers=$(find . -maxdepth 1 -name '.*.spread-*')
  [ -z "$leftovers" ] || fail "temporary files left: $leftovers"
}

# Checks a failed run: status 255, the closing message MESSAGE on standard
# output, standard error holding REASON, and OUTPUT as it was before: absent,
# or the same as before.copy.
expect_failure() {
  local output=$1 message=$2 reason=$3
  [ "$status" = 255 ] || fail "status $status: $(cat spread.err)"
  [ "$(cat spread.out)" = "$message" ] ||
    fail "closing message \"$(cat spread.out)\", not \"$message\""
  grep -qF -- "$reason" spread.err ||
    fail "no \"$reason\" in stderr: $(cat spread.err)"
  if [ -f before.copy ]; then
    cmp -s before.copy "$output" || fail "$output was changed"
  elif [ -f "$output" ]; then
    fail "$output was written"
  fi
  leftovers=$(find . -maxdepth 2 -name '.*.spread-*')
  [ -z "$leftovers" ] || fail "temporary files left: $leftovers"
}

readonly open_failed="At least one file open error."
readonly read_write_failed="At least one file read or write error."

test_local() {
  cd "$tmp"
  make_append app.txt
  make_input in.txt 460000
  (($(stat -c %s in.txt) >= 20000000)) || fail "input below 20 MB"
  reference in.txt app.txt expected.txt 2

  # 20 MB in shares of 256 KiB: about 80 jobs, each with its own run of
  # the tool.
  run_spread in.txt app.txt out.txt 2 2/: 256k
  expect_same out.txt expected.txt
  jobs=$(wc -l <jobs.log)
  ((jobs >= 60)) || fail "only $jobs jobs ran; the shares were not small"

  # An empty input gives an empty output, as one run does.
  : >empty.txt
  run_spread empty.txt app.txt out-empty.txt 2 2/:
  [ -f out-empty.txt ] || fail "no output for the empty input"
  expect_same out-empty.txt /dev/null

  # An input that cannot be split by offsets, through a pipe.
  head -c 3000000 in.txt >part.txt
  reference part.txt app.txt expected-part.txt 2
  status=0
  setsid -w bash -c 'cat part.txt | bash "$1" /dev/stdin app.txt out-pipe.txt 2 2/: 256k' \
    _ "$spread" </dev/null >spread.out 2>spread.err || status=$?
  expect_same out-pipe.txt expected-part.txt

  # Standard output as the output: the lines through the pipe, the closing
  # message on standard error.
  status=0
  setsid -w bash -c 'bash "$1" part.txt app.txt /dev/stdout 2 2/: 256k | cat >out-stdout.txt' \
    _ "$spread" </dev/null >spread.out 2>spread.err || status=$?
  [ "$status" = 0 ] || fail "status $status to standard output"
  [ "$(cat spread.err)" = Finished. ] || fail "stderr: $(cat spread.err)"
  [ ! -s spread.out ] || fail "stdout: $(cat spread.out)"
  cmp expected-part.txt out-stdout.txt || fail "output through standard output differs"

  # A position that selects no word: the hint once, every line unchanged.
  reference part.txt app.txt expected-abc.txt abc
  run_spread part.txt app.txt out-abc.txt abc 2/: 256k
  [ "$status" = 0 ] || fail "status $status for position abc"
  [ "$(cat spread.err)" = "linemerge: position 'abc' is not a number; no line gets an append" ] ||
    fail "position hint: $(cat spread.err)"
  : >spread.err
  expect_same out-abc.txt expected-abc.txt

  # Run from a terminal, the jobs have none, so none waits for a key.
  rm -f jobs.log
  timeout 120 script -qec "bash '$spread' part.txt app.txt out-tty.txt 2 2/: 256k" \
    /dev/null </dev/null >tty.log 2>&1 || fail "run on a terminal: $(cat tty.log)"
  [ "$(tr -d '\r' <tty.log)" = Finished. ] || fail "on a terminal: $(cat tty.log)"
  ! grep -q terminal jobs.log || fail "jobs had the terminal: $(sort jobs.log | uniq -c)"
  cmp expected-part.txt out-tty.txt || fail "output of the run on a terminal differs"

  # Failures: each with its output, the directories that hold linemerge,
  # input, position, closing message and reason. None leaves an output.
  echo old >existing.txt
  local name output tool_dirs input position message reason
  while IFS='|' read -r name output tool_dirs input position message reason; do
    case_name=$name
    rm -f before.copy
    if [ -f "$output" ]; then cp "$output" before.copy; fi
    status=0
    PATH=$tool_dirs:$system_path setsid -w bash "$spread" "$input" app.txt \
      "$output" "$position" 2/: 256k </dev/null >spread.out 2>spread.err ||
      status=$?
    expect_failure "$output" "$message" "$reason"
  done <<END
missing input|out-1.txt|$tmp/bin|missing.txt|2|$open_failed|linemerge: missing.txt: No such file or directory
output in a missing directory|nowhere/out.txt|$tmp/bin|part.txt|2|$open_failed|linemerge: nowhere/out.txt: No such file or directory
output is the input|part.txt|$tmp/bin|part.txt|2|$open_failed|linemerge: part.txt: is the input file
output is the append file|app.txt|$tmp/bin|part.txt|2|$open_failed|linemerge: app.txt: is the append file
no linemerge on the host|out-2.txt|$tmp/empty-bin|part.txt|2|$open_failed|linemerge: this machine: no linemerge on the PATH
jobs fail writing|existing.txt|$tmp/failing-bin|part.txt|2|$read_write_failed|linemerge: /dev/stdout: Broken pipe
full disk|/dev/full|$tmp/bin|part.txt|2|$read_write_failed|linemerge: /dev/full: No space left on device
jobs lose lines|out-3.txt|$tmp/lossy-bin|part.txt|2|$read_write_failed| lines merged for 65597 input lines
END
  case_name=""
}

# Skips the test, saying why.
skip() {
  echo "spread_test ($mode): skipped: $*" >&2
  exit 77
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Starts a throwaway sshd on 127.0.0.1 with the host key, authorized keys,
# pid file and configuration in $tmp/ssh; sets sshd_pid and port. Tries
# other ports when the one chosen was taken meanwhile.
start_sshd() {
  local dir=$tmp/ssh attempts
  # sshd needs its privilege separation directory, which its service
  # would create.
  mkdir -p /run/sshd
  for ((attempts = 0; attempts < 5; attempts++)); do
    port=$(free_port)
    cat >"$dir/sshd_config" <<END
ListenAddress 127.0.0.1:$port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
PrintMotd no
# As if started from a shell: bash then does not read the login user's
# ~/.bashrc, whose tools may write to stderr (pyenv's did, when several
# sessions started at once).
SetEnv SHLVL=1
END
    /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" &
    sshd_pid=$!
    local tries
    for ((tries = 0; tries < 100; tries++)); do
      if ! kill -0 "$sshd_pid" 2>/dev/null; then break; fi
      if (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
      sleep 0.1
    done
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  done
  fail "sshd did not start: $(cat "$dir/sshd.log")"
}

# Makes host NAME: a key that logs in to its own directory nodes/NAME,
# with the PATH of DIRS and rsync as RSYNC says: "ok", "missing", or
# "elsewhere" (copies land in nodes/NAME/elsewhere, where jobs do not look).
add_host() {
  local name=$1 dirs=$2 rsync=$3
  mkdir -p "$tmp/nodes/$name/elsewhere"
  printf 'PATH=%s:/usr/bin:/bin\nexport PATH\nrsync=%s\n' "$dirs" "$rsync" \
    >"$tmp/nodes/$name/profile"
  ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$tmp/ssh/$name"
  echo "command=\"$tmp/ssh/login $tmp/nodes/$name\",restrict $(cat "$tmp/ssh/$name.pub")" \
    >>"$tmp/ssh/authorized_keys"
  printf 'Host %s\n  IdentityFile %s\n' "$name" "$tmp/ssh/$name" >>"$tmp/ssh/config"
}

test_ssh() {
  [ "$(id -u)" = 0 ] || skip "the throwaway sshd needs root"
  [ -x /usr/sbin/sshd ] || skip "no /usr/sbin/sshd (openssh-server)"
  cd "$tmp"
  mkdir ssh work
  ssh-keygen -q -t ed25519 -N '' -f ssh/host_key
  # Every login runs this: the host's directory and PATH, and its rsync.
  cat >ssh/login <<'END'
#!/bin/sh
cd "$1" || exit 1
. ./profile
case $SSH_ORIGINAL_COMMAND in
  rsync*)
    case $rsync in
      missing) echo "sh: 1: rsync: not found" >&2; exit 127 ;;
      elsewhere) cd elsewhere || exit 1 ;;
    esac ;;
esac
exec /bin/sh -c "$SSH_ORIGINAL_COMMAND"
END
  chmod +x ssh/login
  : >ssh/authorized_keys
  : >ssh/config
  add_host nodeA "$tmp/bin" ok
  add_host no-tool "$tmp/empty-bin" ok
  add_host no-rsync "$tmp/bin" missing
  add_host no-copy "$tmp/bin" elsewhere
  add_host stale-copy "$tmp/bin" elsewhere
  add_host failing "$tmp/failing-bin" ok
  # A host that no sshd answers.
  printf 'Host unreachable\n  Port %s\n' "$(free_port)" >>ssh/config
  start_sshd
  cat >>ssh/config <<END
Host *
  HostName 127.0.0.1
  Port $port
  IdentitiesOnly yes
  UserKnownHostsFile $tmp/ssh/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
END
  echo "[127.0.0.1]:$port $(cat ssh/host_key.pub)" >ssh/known_hosts
  # parallel's ssh, and the rsync it runs, use this configuration.
  export PARALLEL_SSH="ssh -F $tmp/ssh/config"
  $PARALLEL_SSH nodeA true </dev/null ||
    fail "no ssh login: $(cat ssh/sshd.log)"

  cd work
  make_append app.txt
  make_input in.txt 90000
  reference in.txt app.txt expected.txt 2

  # One slot here, two on nodeA, in shares of 512 KiB.
  run_spread in.txt app.txt out.txt 2 1/:,2/nodeA 512k
  expect_same out.txt expected.txt
  cmp app.txt ../nodes/nodeA/app.txt || fail "app.txt was not copied to nodeA"
  [ -s jobs.log ] || fail "no job ran here"
  [ -s ../nodes/nodeA/jobs.log ] || fail "no job ran on nodeA"
  ! grep -q terminal jobs.log ../nodes/nodeA/jobs.log ||
    fail "jobs had a terminal"

  # Hosts that lack something, all in one run: it merges nothing, says
  # which host lacks what, and leaves no output. A different app.txt waits
  # where the jobs on stale-copy look.
  echo "|K00001|stale" >../nodes/stale-copy/app.txt
  case_name="hosts that lack something"
  run_spread in.txt app.txt out-failed.txt 2 \
    1/:,1/nodeA,1/no-tool,1/no-copy,1/stale-copy,1/no-rsync,1/unreachable 256k
  expect_failure out-failed.txt "$open_failed" "linemerge: no-tool: no linemerge on the PATH"
  local reason
  while read -r reason; do
    grep -qxF -- "$reason" spread.err || fail "no \"$reason\" in: $(cat spread.err)"
  done <<END
linemerge: no-copy: app.txt: not there
linemerge: stale-copy: app.txt: differs from the local copy
sh: 1: rsync: not found
linemerge: no-rsync: app.txt: not there
linemerge: unreachable: no answer to the check
END
  ! grep -qE 'nodeA|this machine' spread.err || fail "a good host blamed: $(cat spread.err)"

  # A job that fails halfway on a host: its reason, and no output.
  case_name="a job fails"
  run_spread in.txt app.txt out-failed.txt 2 1/:,1/failing 256k
  expect_failure out-failed.txt "$read_write_failed" "linemerge: /dev/stdout: Broken pipe"
  grep -qxF "linemerge: failing: a job failed" spread.err || fail "no host named: $(cat spread.err)"
  case_name=""
}

case $mode in
  local) test_local ;;
  ssh) test_ssh ;;
  *) fail "unknown mode $mode" ;;
esac
echo "spread_test ($mode): ok"
