# Installs the Debian packages that building and testing need, when missing.
# Sourced by the other scripts; set LINEMERGE_PACKAGES first to add more.
linemerge_packages="cmake make g++ libabsl-dev libgtest-dev ${LINEMERGE_PACKAGES:-}"
missing=""
for package in $linemerge_packages; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
