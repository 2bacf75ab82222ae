#!/usr/bin/env bash
# Installs what the benchmarks in bench/ need on a Debian machine with R, on
# top of what mervak itself needs: Debian's prebuilt r-cran-* packages, so
# that nothing has to be compiled from source. Then installs mervak from
# this checkout.
#
#   bash bench/install.sh
#
# bench/run.R uses bench (bench::mark()) and, for its comparison, markovchain;
# bench/replications.R and bench/psa.R use future and
# parallelly; bench/cohort-psa.R and bench/cohort-life-table.R compare with
# hesim where it is installed
# (from CRAN, compiled: it takes some minutes). None of them is a dependency
# of the package: its check and tests run without them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh bench markovchain future parallelly
Rscript -e 'if (!requireNamespace("hesim", quietly = TRUE)) install.packages("hesim", repos = "https://cloud.r-project.org")'
bash tools/install.sh
