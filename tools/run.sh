#!/usr/bin/env bash
# Builds the tool and runs it against six simulated drives.
# With a display: starts the simulator (it publishes its port as a COM number
# in the tool's port folder), runs the window, and stops the simulator when the
# window closes. Without a display: runs the screenshot tour instead and
# prints the folder of its pictures.
#
# DRIVE_SIM_OPTIONS holds drive-sim's own options (drive-sim --help), split
# into words at blanks and passed on as they are (never evaluated by the
# shell; drive-sim checks them and says what is wrong), e.g.
#   DRIVE_SIM_OPTIONS="--line ftdi16 --baud 9600 --motion ideal" tools/run.sh
# puts the simulator behind a 16 ms FTDI-like adapter at 9600 baud with the
# ideal motion (the default is dynamic: ramps, lag and settling). Choose the
# same baud in the window.
# DRIVE_SIM_LINE="MODEL [BAUD]" is a shorthand for the line alone: MODEL is one
# of at-once, byte, fifo8, fifo14, ftdi1, ftdi16, ch340, BAUD the line's baud
# (default 115200); DRIVE_SIM_LINE="ftdi16 9600" means --line ftdi16 --baud
# 9600. Both may be given; DRIVE_SIM_OPTIONS comes last and wins.
# The screenshot tour has a simulator of its own and ignores both.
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
if [ -n "${DRIVE_SIM_OPTIONS:-}" ]; then
  read -ra option_words <<<"$DRIVE_SIM_OPTIONS"
  sim_args+=("${option_words[@]}")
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
echo "Simulated drives on $(head -n 1 "$sim_out")${sim_args[*]:+, drive-sim ${sim_args[*]}}"
build/release/ui/main_window/drive-setup
