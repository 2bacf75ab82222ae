#!/usr/bin/env bash
# Installs mervak and runs the demo simulation on its built-in data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
Rscript tools/demo.R
