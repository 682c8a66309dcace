#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

# Qt 6 Widgets with uic, and a CJK font so that the window's Chinese texts have glyphs.
# QCustomPlot (built for Qt 6): the plot of the trend window.
# locales: the source of the decimal-comma locale that the number tests make.
# clang with its runtime: the libFuzzer targets (libclang-rt-dev comes from
# the same source as the clang package, so its runtime matches that clang). xvfb, xauth and xdotool: the
# test that drives the window with real X input events. lintian: the test that
# checks the Debian package.
packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libmodbus-dev
          qt6-base-dev qt6-base-dev-tools libgl-dev libqcustomplot-dev fonts-wqy-microhei locales
          clang libclang-rt-dev xvfb xauth xdotool lintian)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# sudo resets the environment, so the setting that keeps apt from asking
# questions is passed through env.
if [ "$(id -u)" -eq 0 ]; then
  as_root=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root (apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
