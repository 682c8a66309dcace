#!/usr/bin/env bash
# Builds the tool and runs it against six simulated drives.
# With a display: starts the simulator (it publishes its port as a COM number
# in the tool's port folder), runs the window, and stops the simulator when the
# window closes. Without a display: runs the screenshot tour instead and
# prints the folder of its pictures.
#
# DRIVE_SIM_LINE="MODEL [BAUD]" puts the simulator behind a line model, as
# real serial hardware hands answers on in pieces: MODEL is one of at-once,
# byte, fifo8, fifo14, ftdi1, ftdi16, ch340 (drive-sim --help), BAUD the
# line's baud (default 115200); e.g. DRIVE_SIM_LINE="ftdi16 9600" tools/run.sh
# runs drive-sim --line ftdi16 --baud 9600. Choose the same baud in the window.
# The screenshot tour has a simulator of its own and ignores it.
set -euo pipefail
cd "$(dirname "$0")/.."

sim_args=()
if [ -n "${DRIVE_SIM_LINE:-}" ]; then
  read -r line_model line_baud line_extra <<<"$DRIVE_SIM_LINE" || true
  if [ -n "${line_extra:-}" ]; then
    echo "DRIVE_SIM_LINE: expected \"MODEL [BAUD]\", got \"$DRIVE_SIM_LINE\"" >&2
    exit 2
  fi
  sim_args=(--line "$line_model" --baud "${line_baud:-115200}")
fi
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target drive-sim drive-setup drive-setup-tour

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running the screenshot tour on the offscreen platform."
  exec build/release/ui/tour/drive-setup-tour "$@"
fi

sim_out=$(mktemp)
build/release/sim/drive-sim "${sim_args[@]}" >"$sim_out" &
sim_pid=$!
# Only the simulator started here is stopped, by its own id.
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT
# Its first line ("COMn /dev/pts/N") says that its port is published.
for _ in $(seq 100); do
  [ -s "$sim_out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "drive-sim did not start" >&2; exit 1; }
  sleep 0.05
done
echo "Simulated drives on $(head -n 1 "$sim_out")${DRIVE_SIM_LINE:+, line ${sim_args[*]}}"
build/release/ui/main_window/drive-setup
