#!/usr/bin/env bash
# Installs what is missing, fetches the models, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh --tests
# Includes against the module graph of README.md's Layout fail before any
# build; run after the set-up, so Qt's own headers name the widget classes.
./scripts/check_includes.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
# The matting solve's threads under ThreadSanitizer, on one CPU (build-tsan/).
./scripts/check_threads.sh
