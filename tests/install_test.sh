#!/usr/bin/env bash
# Installs the built tool into a temporary root with DESTDIR and runs the
# installed executable on examples/, then packages the build with
# `cpack -G DEB` and checks that the package declares its dependencies.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "install_test: $*" >&2
  exit 1
}

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr/local >/dev/null
exe="$tmp/root/usr/local/bin/linemerge"
[ -x "$exe" ] || fail "no executable at $exe"
[ -f "$tmp/root/usr/local/share/man/man1/linemerge.1" ] ||
  fail "no man page installed"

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

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(find "$tmp/package" -maxdepth 1 -name 'linemerge_*.deb')
[ -n "$deb" ] || fail "no .deb built"
dpkg-deb -I "$deb" >"$tmp/info"
grep -q '^ Depends: .*libc6' "$tmp/info" || fail "no Depends line: $(cat "$tmp/info")"
dpkg-deb -c "$deb" >"$tmp/contents"
grep -q ' \./usr/bin/linemerge$' "$tmp/contents" || fail "no usr/bin/linemerge"
grep -q ' \./usr/share/man/man1/linemerge\.1$' "$tmp/contents" ||
  fail "no man page in the package"
echo "install_test: ok"
