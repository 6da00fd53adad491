# Installs the Debian packages that building and testing need, when missing.
# Sourced by the other scripts; with LINEMERGE_BUILD_ONLY=1 it installs only
# what building the tool needs. Written for Debian 12 (bookworm).

# Installs those of the given packages that are missing.
linemerge_install_missing() {
  local missing="" package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
  done
  if [ -n "$missing" ]; then
    echo "Installing:$missing"
    apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
  fi
}

linemerge_packages="cmake make g++ libxxhash-dev"
if [ -z "${LINEMERGE_BUILD_ONLY:-}" ]; then
# The tests.
linemerge_packages="$linemerge_packages libgtest-dev"
# The package test (cpack -G DEB runs dpkg-shlibdeps and file; the test
# runs lintian on the package), the man page check (groff) and the style
# checks.
linemerge_packages="$linemerge_packages dpkg-dev file lintian groff-base"
linemerge_packages="$linemerge_packages clang-format clang-tidy"
# The fuzz target (clang with libFuzzer) and the benchmark's timer.
linemerge_packages="$linemerge_packages clang time"
# tools/spread.sh and its tests: GNU parallel, rsync for the copies of the
# append file, and sshd for the test's throwaway ssh host.
linemerge_packages="$linemerge_packages parallel rsync openssh-server"
fi
linemerge_install_missing $linemerge_packages

# libFuzzer comes with the runtime package of the installed clang's major
# version: libclang-rt-14-dev for clang 14 on Debian 12.
if [ -z "${LINEMERGE_BUILD_ONLY:-}" ]; then
  linemerge_clang_major=$(clang --version |
    sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  linemerge_install_missing "libclang-rt-$linemerge_clang_major-dev"
fi
