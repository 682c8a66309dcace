#!/usr/bin/env bash
# Builds the tool and runs it against six simulated drives.
# (Until the window exists, this runs the drive simulator on its own.)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target drive-sim
exec build/release/sim/drive-sim "$@"
