#!/usr/bin/env bash
# Installs mervak from this checkout, with everything it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
R CMD INSTALL --preclean --no-multiarch . >/tmp/mervak-install.log 2>&1 || {
  cat /tmp/mervak-install.log
  exit 1
}
rm -f src/*.o src/*.so
