#!/usr/bin/env bash
# Builds the package tarball and runs R CMD check --as-cran on it. Fails on
# any ERROR or WARNING, and on any NOTE other than the ones a first
# submission always gets.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-$(mktemp -d)}
mkdir -p "$work"
bash tools/install-deps.sh
R CMD build --no-manual . >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
tarball=$(ls -t mervak_*.tar.gz | head -n 1)
mv "$tarball" "$work/"
# This machine reaches no time server and no CRAN mirror for the incoming
# checks; the rest of --as-cran runs as usual.
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=FALSE
export _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE
export _R_CHECK_CRAN_INCOMING_=FALSE
(cd "$work" && R CMD check --as-cran --no-manual "$(basename "$tarball")") | tee "$work/check.log"
status=$(grep -E '^Status:' "$work/check.log" | tail -n 1 || true)
echo "$status"
case "$status" in
  *ERROR*|*WARNING*) exit 1 ;;
esac
# Notes a reviewer would not accept fail the check. Two are allowed: the
# clock check, which needs a time server that this machine cannot reach,
# and the installed size, which is the debugging information of R's default
# -g flags (the library stripped of it is about 0.35 MB).
allowed_notes='checking for future file timestamps|checking installed package size'
unexpected=$(grep -E '\.\.\. NOTE' "$work/mervak.Rcheck/00check.log" | grep -v -E "$allowed_notes" || true)
if [ -n "$unexpected" ]; then
  echo "Unexpected notes:"
  echo "$unexpected"
  exit 1
fi
