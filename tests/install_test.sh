#!/usr/bin/env bash
# Installs the built tool into a temporary root with DESTDIR and runs the
# installed executable on examples/, then packages the build with
# `cpack -G DEB` and checks the package: its files and dependencies, that
# it is reproducible, that packaging leaves the install manifest alone, and
# with "lintian" as second argument that lintian finds no error, warning
# or missing hardening in it.
# Usage: tests/install_test.sh BUILD_DIR [lintian]
set -euo pipefail
build=$(cd "$1" && pwd)
check_lintian=${2:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
examples=$source_dir/examples
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "install_test: $*" >&2
  exit 1
}

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr/local >/dev/null
root=$tmp/root/usr/local
exe="$root/bin/linemerge"
[ -x "$exe" ] || fail "no executable at $exe"
for file in share/man/man1/linemerge.1.gz share/doc/linemerge/copyright \
  share/doc/linemerge/changelog.gz; do
  [ -f "$root/$file" ] || fail "not installed: $file"
done
[ ! -e "$root/share/lintian" ] || fail "lintian overrides outside the package"

# No controlling terminal, so the closing key wait returns at once.
(cd "$examples" && setsid -w "$exe" input.txt append.txt "$tmp/output.txt" 2 \
  </dev/null >"$tmp/stdout") || fail "installed tool failed"
[ "$(cat "$tmp/stdout")" = "Finished." ] || fail "stdout: $(cat "$tmp/stdout")"
cat >"$tmp/expected.txt" <<'END'
2026-12-01 K1001 login ok|K1001|Vienna|status=active
2026-12-01 K1002 login failed|K1002|Berlin|status=locked
2026-12-02 K1001 logout|K1001|Vienna|status=active
2026-12-02 K9999 login ok
END
cmp "$tmp/expected.txt" "$tmp/output.txt" || fail "wrong output"

# Packaging must not overwrite the list of installed files, which is what
# removes an install again (xargs rm < build/install_manifest.txt).
cp "$build/install_manifest.txt" "$tmp/manifest"
package() {
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$1" \
    >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack failed"; }
}
package "$tmp/package"
cmp -s "$tmp/manifest" "$build/install_manifest.txt" ||
  fail "cpack rewrote install_manifest.txt"
deb=$(find "$tmp/package" -maxdepth 1 -name 'linemerge_*.deb')
[ -n "$deb" ] || fail "no .deb built"
dpkg-deb -I "$deb" >"$tmp/info"
grep -q '^ Depends: .*libc6' "$tmp/info" || fail "no Depends line: $(cat "$tmp/info")"
dpkg-deb -c "$deb" >"$tmp/contents"
for file in usr/bin/linemerge usr/share/man/man1/linemerge.1.gz \
  usr/share/doc/linemerge/copyright usr/share/doc/linemerge/changelog.gz; do
  grep -q " \./$file\$" "$tmp/contents" || fail "not in the package: $file"
done

# Every file is dated by the latest changelog entry, so the same sources
# make the same bytes, at any time.
epoch=$(dpkg-parsechangelog -l "$source_dir/doc/changelog" -S Timestamp)
date=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
if awk -v date="$date" '$4 " " $5 != date' "$tmp/contents" | grep . >/dev/null; then
  fail "file dates are not $date: $(cat "$tmp/contents")"
fi
sleep 1
package "$tmp/again"
cmp -s "$deb" "$tmp/again/$(basename "$deb")" || fail "package not reproducible"

[ "$check_lintian" = lintian ] || exit 0
command -v lintian >/dev/null || fail "lintian is not installed"
# Its note that running as root is not recommended goes to stderr.
lintian --display-info "$deb" >"$tmp/lintian.log" 2>/dev/null || true
if grep -E '^[EW]: |hardening-' "$tmp/lintian.log"; then
  fail "lintian findings above"
fi
# The override for hardening-no-fortify-functions holds only while the
# binary does use fortified functions.
mkdir "$tmp/deb"
dpkg-deb -x "$deb" "$tmp/deb"
# Through a file: grep -q ends at the first match, and under pipefail nm's
# SIGPIPE would then fail the check.
nm -D "$tmp/deb/usr/bin/linemerge" >"$tmp/symbols"
grep -q '__[a-z]*_chk' "$tmp/symbols" || fail "no fortified function in the binary"
echo "install_test: ok"
