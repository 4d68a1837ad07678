#!/usr/bin/env bash
# Checks that quoted includes follow the project's layers (see scripts/check_layers.py).
# Arguments go to it: --only PREFIX, --exclude PREFIX (each may be repeated).
set -euo pipefail
exec python3 "$(dirname "$0")/check_layers.py" "$@"
