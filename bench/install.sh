#!/usr/bin/env bash
# Installs what the benchmarks in bench/ need on a Debian machine with R, on
# top of what mervak itself needs: Debian's prebuilt r-cran-* packages, so
# that nothing has to be compiled from source. Then installs mervak from
# this checkout.
#
#   bash bench/install.sh
#
# bench/run.R uses bench (bench::mark()) and, for its comparison, markovchain;
# bench/replications.R and bench/psa.R use future, future.apply and
# parallelly. None of them is a dependency of the package: its check and
# tests run without them.
set -euo pipefail
cd "$(dirname "$0")/.."

r_packages=(bench markovchain future future.apply parallelly)

missing_debs=()
for pkg in "${r_packages[@]}"; do
  if ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing_debs+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')")
  fi
done

if [ "${#missing_debs[@]}" -gt 0 ]; then
  echo "Installing: ${missing_debs[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing_debs[@]}" >/dev/null
fi

bash tools/install.sh
