#!/usr/bin/env bash
# Installs what building, testing and checking mervak needs on a fresh
# Debian machine with R: Debian's prebuilt r-cran-* packages where they
# exist, so that nothing has to be compiled from source. Further R packages
# named as arguments are installed the same way (bench/install.sh).
set -euo pipefail

r_packages=(Rcpp testthat roxygen2 callr knitr rmarkdown future progressr ggplot2 pkgdown pkgbuild "$@")
debian_tools=(qpdf tidy pandoc)

missing_debs=()
for pkg in "${r_packages[@]}"; do
  if ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing_debs+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')")
  fi
done
for tool in "${debian_tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || missing_debs+=("$tool")
done

if [ "${#missing_debs[@]}" -gt 0 ]; then
  echo "Installing: ${missing_debs[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing_debs[@]}" >/dev/null
fi
