#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The plug-in's main job, from a clean clone on a fresh Debian 12 machine:
# build the bundle and the host tool, then run a generated test signal through
# the real module (loaded the way a DAW loads it) at a few settings.
#
# The build is build/demo, with the tests and benchmarks left out, so that it
# needs no GoogleTest or Google Benchmark (and leaves build/release, which
# tools/test.sh builds with them, as it is). `cmake --install build/demo`
# then installs the bundle and the presets. GRIT_JOBS (tools/lib.sh) sets the
# number of build jobs; every core by default.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh

tools/install-deps.sh demo
cmake --preset release -B build/demo -DGRIT_BUILD_TESTS=OFF -DGRIT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/demo -j "$jobs"
# The playground page, when the web build is there (cmake --preset web), goes
# beside the listening page, which then links it.
if [ -f build/web/web/site/index.html ]; then
  rm -rf demo-output/playground
  mkdir -p demo-output
  cp -R build/web/web/site demo-output/playground
fi
build/demo/grit-host/grit-host demo --out demo-output "$@"
