#!/usr/bin/env bash
# Installs what is missing, builds the encoder and runs it on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target qmencoder

# The front panel's ports default to the machine's first two serial ports, and the first is often the
# system console. A run from here gives them empty names (no panel) unless the settings name them.
data_dir="${QM_DATA_DIR:-${XDG_CONFIG_HOME:-$HOME/.config}/qmencoder}"
mkdir -p "$data_dir"
bash scripts/panel_ports.sh "$data_dir/win.ini"
exec ./build/release/qmencoder "$@"
