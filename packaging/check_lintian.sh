#!/usr/bin/env bash
# Builds the Debian package of the build in BUILD_DIR with cpack into OUT_DIR
# and checks it with lintian, which fails on any error. Exits 77 (skipped)
# where lintian is not installed.
#   check_lintian.sh CPACK BUILD_DIR OUT_DIR
set -euo pipefail
cpack=$1 build_dir=$2 out_dir=$3

if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed (apt-get install lintian): the package is not checked"
  exit 77
fi

rm -rf "$out_dir"
mkdir -p "$out_dir"
"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$out_dir"
debs=("$out_dir"/drive-setup_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "cpack made no single drive-setup package in $out_dir" >&2
  exit 1
fi

# The tests run as root in CI; lintian only unpacks and reads the package,
# so its warning about root is beside the point there.
allow_root=()
[ "$(id -u)" -eq 0 ] && allow_root=(--allow-root)
# Warnings and information are shown, so that a new one is seen, but only
# errors fail.
lintian "${allow_root[@]}" --fail-on error --display-info --tag-display-limit 0 "${debs[0]}"
echo "lintian: no errors in $(basename "${debs[0]}")"
