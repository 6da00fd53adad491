#!/usr/bin/env bash
# Checks the example shown in README.md and doc/linemerge.1 against the
# files in examples/ and against what the built tool does with them.
# Usage: tests/doc_example_test.sh LINEMERGE_EXECUTABLE
set -euo pipefail
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "doc_example_test: $*" >&2
  exit 1
}

# What a transcript in `doc` shows after the line "$ COMMAND": the lines up
# to the next prompt or the end of the block, with the man page's \- as -.
shown_after() {
  local doc=$1 command=$2
  awk -v command="\$ $command" '
    found && (/^\$ / || /^```/ || /^\.EE/) { exit }
    found { print }
    $0 == command { found = 1 }' "$doc" | sed 's/\\-/-/g'
}

cp "$source_dir"/examples/*.txt "$tmp"
(cd "$tmp" && setsid -w "$exe" input.txt append.txt output.txt 2 \
  </dev/null >stdout) || fail "the tool failed on the example"
for doc in README.md doc/linemerge.1; do
  for name in input.txt append.txt output.txt; do
    shown_after "$source_dir/$doc" "cat $name" >"$tmp/shown"
    [ -s "$tmp/shown" ] || fail "$doc shows no $name"
    cmp -s "$tmp/shown" "$tmp/$name" ||
      fail "$doc shows $name other than the example's:
$(diff "$tmp/shown" "$tmp/$name")"
  done
  shown=$(shown_after "$source_dir/$doc" \
    "linemerge input.txt append.txt output.txt 2")
  [ "$shown" = "$(cat "$tmp/stdout")" ] ||
    fail "$doc shows \"$shown\" for the run, the tool \"$(cat "$tmp/stdout")\""
done
echo "doc_example_test: ok"
