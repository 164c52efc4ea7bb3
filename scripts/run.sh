#!/usr/bin/env bash
# Installs what is missing, builds the encoder and runs it on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target qmencoder
exec ./build/release/qmencoder "$@"
