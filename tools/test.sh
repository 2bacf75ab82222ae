#!/usr/bin/env bash
# Installs mervak and runs its whole test suite. The last line is
# "N passed, N failed, N skipped"; the exit status is non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
Rscript tools/run-tests.R
