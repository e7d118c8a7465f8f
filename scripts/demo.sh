#!/usr/bin/env bash
# The built-in example: installs what is needed, builds the release flavour of
# the nodrix program and renders a generated signal and note pattern through
# the gate, printing what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release nodrix
build/release/host/nodrix demo
