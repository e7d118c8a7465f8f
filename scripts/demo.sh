#!/usr/bin/env bash
# The built-in example: installs what is needed, builds the release flavour of
# nodrix (which builds the plug-in module with it), registers the module
# unless the registry already has the plug-in, and renders a generated signal
# and note pattern through the gate, printing what happened.
#
# The registry file is $NODRIX_REGISTRY, else the per-user default under the
# XDG data folder (~/.local/share/nodrix/registry.reg).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release nodrix
nodrix=build/release/host/nodrix

# Registered, with its module file still there: leave the registry alone.
entry=$("$nodrix" list | grep -A1 'A5012EAD-6C27-460B-96A0-F1D193E812A5' || true)
if [ -z "$entry" ] || ! grep -q 'module: ' <<<"$entry" || grep -q '(missing)\|(no COM server' <<<"$entry"; then
  "$nodrix" register
fi
"$nodrix" demo "$@"
