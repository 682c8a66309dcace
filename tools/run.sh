#!/usr/bin/env bash
# Builds the tool and runs it against six simulated drives.
# With a display: starts the simulator (it publishes its port as a COM number
# in the tool's port folder), runs the window, and stops the simulator when the
# window closes. Without a display: runs the screenshot tour instead and
# prints the folder of its pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target drive-sim drive-setup drive-setup-tour

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the screenshot tour on the offscreen platform."
  exec build/release/ui/tour/drive-setup-tour "$@"
fi

sim_out=$(mktemp)
build/release/sim/drive-sim >"$sim_out" &
sim_pid=$!
# Only the simulator started here is stopped, by its own id.
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT
# Its first line ("COMn /dev/pts/N") says that its port is published.
for _ in $(seq 100); do
  [ -s "$sim_out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "drive-sim did not start" >&2; exit 1; }
  sleep 0.05
done
echo "Simulated drives on $(head -n 1 "$sim_out")"
build/release/ui/main_window/drive-setup
