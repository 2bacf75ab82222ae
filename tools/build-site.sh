#!/usr/bin/env bash
# Builds the package's web site into docs/ with pkgdown, when pkgdown is
# installed; otherwise says so and exits with status 77, which .ci/run
# reports as a skipped stage (neither passed nor failed). pkgdown checks
# first that every help topic is listed in the reference index of
# _pkgdown.yml. Needs mervak installed.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! Rscript -e "quit(status = !requireNamespace('pkgdown', quietly = TRUE))" >/dev/null 2>&1; then
  echo "pkgdown is not installed: the site is not built."
  exit 77
fi
Rscript -e '
# Without CRAN (MERVAK_OFFLINE=true, or its package list out of reach), the
# links to packages that are not installed and the sidebar registry link are
# left out instead of looked up.
offline <- identical(Sys.getenv("MERVAK_OFFLINE"), "true") ||
  inherits(try(tools::CRAN_package_db(), silent = TRUE), "try-error")
if (offline) {
  message("No package registry reached: links to other packages are left out.")
  options(pkgdown.internet = FALSE)
  utils::assignInNamespace("CRAN_urls",
    function() data.frame(Package = character(), URL = character()), "downlit")
}
pkgdown::check_pkgdown()
pkgdown::build_site(preview = FALSE, new_process = FALSE, install = FALSE)
'
