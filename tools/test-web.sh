#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The web build (the web stage of tools/test.sh): the core as WebAssembly, the
# playground page and the Web Audio Module, held to the native build's bits.
#
#   tools/test-web.sh
#
#   build     npm ci in web/ (the versions web/package-lock.json pins:
#             playwright-core, the WAM SDK), the release preset's grit-host,
#             bundle and grit-native-answers (built by the release stage
#             before; built here when missing), then the web preset (build/web)
#   node      web/tests/wasm-native.test.mjs: the module against the native
#             build: the golden hashes, every factory preset, a signal rich in
#             subnormals, the demo signal, texts, mappings and readings
#   chromium  web/tests/browser.test.mjs in headless Chromium (found on PATH):
#             the golden hashes and the texts in the browser's engine, every
#             preset and the subnormals through the worklet, offline renders
#             of files through the worklet from a server and from
#             file://, live playback and its controls, the download, the WAM
#             through the SDK's host code, screenshots at a desktop's and a
#             phone's width (build/web/screenshots/)
#   bench     the module's cost per sample beside the native build's (printed,
#             never judged: bench/README.md has a measurement)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh

tools/install-deps.sh web linux

banner "web: build"
(cd web && npm ci --no-audit --no-fund --loglevel=error)
cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target tb_demo_grit grit_moduleinfo grit-host grit-native-answers grit_factory_presets >/dev/null
cmake --preset web >/dev/null
cmake --build build/web -j "$jobs"

banner "web: the module against the native build, in Node and in Chromium"
GRIT_WEB_BUILD=$PWD/build/web GRIT_NATIVE_BUILD=$PWD/build/release \
  node --test web/tests/wasm-native.test.mjs web/tests/browser.test.mjs

banner "web: cost per sample, WebAssembly in Node against the native module"
GRIT_WEB_BUILD=$PWD/build/web GRIT_NATIVE_BUILD=$PWD/build/release node web/tests/bench.mjs
