# Installs the Debian packages that building and testing need, when missing.
# Sourced by the other scripts; with LINEMERGE_BUILD_ONLY=1 it installs only
# what building the tool needs.
linemerge_packages="cmake make g++"
if [ -z "${LINEMERGE_BUILD_ONLY:-}" ]; then
# The tests.
linemerge_packages="$linemerge_packages libgtest-dev"
# The package test (cpack -G DEB runs dpkg-shlibdeps and file), the man page
# check (groff) and the style checks.
linemerge_packages="$linemerge_packages dpkg-dev file groff-base"
linemerge_packages="$linemerge_packages clang-format clang-tidy"
# The fuzz target (clang with libFuzzer) and the benchmark's timer.
linemerge_packages="$linemerge_packages clang libclang-rt-14-dev time"
fi
missing=""
for package in $linemerge_packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
