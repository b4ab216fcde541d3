#!/usr/bin/env bash
# The plug-in's main job, from a clean clone on a fresh Debian 12 machine:
# build the bundle and the host tool, then run a generated test signal through
# the real module (loaded the way a DAW loads it) at a few settings.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh demo
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target grit_factory_presets grit_moduleinfo
build/release/grit-host/grit-host demo --out demo-output "$@"
