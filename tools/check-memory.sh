#!/usr/bin/env bash
# Memory-safety checks of the package's native code.
#
#   tools/check-memory.sh            (from anywhere; exits non-zero on any finding)
#
# Runs the package's tests and the hostile-input stress run (tools/stress.R)
#   1. under valgrind memcheck: fails on any error record that involves the
#      package's library (any frame of the error, of the block it touched or
#      of the origin of an uninitialised value), and on any invalid read, write or free anywhere. Errors that
#      lie wholly inside R are listed but do not fail the check: records are
#      judged whole, never matched by a suppression pattern, so no error that
#      touches our code can be hidden;
#   2. with the package built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (a copy of the package with its own
#      Makevars; R started with the sanitizer runtimes preloaded): fails on
#      any report;
#   3. under gctorture(TRUE) over the representative calls of every routine
#      (tools/stress.R --torture): fails when a result, error, warning or the
#      generator state differs from the same call without gctorture.
# Every run also fails on R's "stack imbalance" report (a missing UNPROTECT).
#
# Environment: MERVAK_STRESS_CALLS (default 1500) calls per stress run,
# MERVAK_VALGRIND_CALLS (default 800) of them under valgrind,
# MERVAK_VALGRIND_TESTS the test files run under valgrind (a filter regex;
# by default every test file but those listed in r_only_tests below),
# MERVAK_STRESS_SEED their seed, MERVAK_LONGJUMP_CALLS (default 500) failing
# calls per case of tests/testthat/test-longjump.R under the checkers.
# Needs R with Rcpp and testthat, g++ with libasan/libubsan and valgrind; on
# a Debian machine without them it installs them with apt-get.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mervak-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

calls=${MERVAK_STRESS_CALLS:-1500}
# valgrind runs the first of these calls only: it is some 100 times slower.
valgrind_calls=${MERVAK_VALGRIND_CALLS:-800}
# Test files left out of the valgrind run; every other tests/testthat/test-*.R
# file runs under it, so a new test of native code is never left out. These
# reach no native code, or only the routines that the files kept already
# call, and spend their time in R or in worker processes (which valgrind
# does not follow); the sanitizer build still runs them.
r_only_tests=(check codes methods occupancy parameter-sets psa psa-economics
              replications simulation-input state-names)
native_test_filter() {
  local names=() file name
  for file in "$root"/tests/testthat/test-*.R; do
    name=$(basename "$file" .R)
    name=${name#test-}
    [[ " ${r_only_tests[*]} " == *" $name "* ]] || names+=("$name")
  done
  local IFS='|'
  printf '^(%s)$' "${names[*]}"
}
valgrind_tests=${MERVAK_VALGRIND_TESTS:-$(native_test_filter)}
seed=${MERVAK_STRESS_SEED:-20240611}
export MERVAK_LONGJUMP_CALLS=${MERVAK_LONGJUMP_CALLS:-500}
export R_LIBS_USER=""  # only the libraries built here and the site library

declare -a summary=()
failed=0

note() { printf '%s\n' "$*"; }
record() {  # record <check> <status> <seconds> [detail]
  summary+=("$(printf '%-34s %-5s %5ss  %s' "$1" "$2" "$3" "${4:-}")")
  [ "$2" = PASS ] || failed=1
}

# ---- Tools ---------------------------------------------------------------

install_missing_tools() {
  local packages=()
  command -v R >/dev/null 2>&1 || packages+=(r-base-dev)
  command -v g++ >/dev/null 2>&1 || packages+=(g++)
  command -v valgrind >/dev/null 2>&1 || packages+=(valgrind)
  if command -v Rscript >/dev/null 2>&1; then
    Rscript -e 'quit(status = !requireNamespace("Rcpp", quietly = TRUE))' || packages+=(r-cran-rcpp)
    Rscript -e 'quit(status = !requireNamespace("testthat", quietly = TRUE))' || packages+=(r-cran-testthat)
  else
    packages+=(r-cran-rcpp r-cran-testthat)
  fi
  [ "$(g++ -print-file-name=libasan.so 2>/dev/null)" != libasan.so ] || packages+=(libasan8 libubsan1)
  [ ${#packages[@]} -eq 0 ] && return 0
  note "installing: ${packages[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
}

# ---- Building ------------------------------------------------------------

# A copy of the package without build products or version control.
copy_package() {
  mkdir -p "$1"
  tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.dll' -cf - . | tar -C "$1" -xf -
}

install_package() {  # install_package <source> <library> <log> [INSTALL options]
  local source=$1 library=$2 log=$3
  shift 3
  mkdir -p "$library"
  R CMD INSTALL --no-docs --no-multiarch "$@" -l "$library" "$source" >"$log" 2>&1
}

# ---- Runs ----------------------------------------------------------------

complete_marker="MERVAK-RUN-COMPLETE"

# R scripts that print the marker only when the run passed.
write_drivers() {
  cat >"$work/run-tests.R" <<EOF
filter <- Sys.getenv("MERVAK_TEST_FILTER")
testthat::test_dir("$root/tests/testthat", package = "mervak",
                   load_package = "installed", stop_on_failure = TRUE,
                   reporter = "summary",
                   filter = if (nzchar(filter)) filter else NULL)
cat("$complete_marker\\n")
EOF
  cat >"$work/run-stress.R" <<EOF
stress_dir <- "$root/tools/stress"
source("$root/tools/stress.R")
cat("$complete_marker\\n")
EOF
}

stress_args() {  # stress_args <calls>
  printf '%s\n' "--calls=$1" "--seed=$seed"
}

# True when the log of an R run reports a protection stack imbalance.
stack_imbalance() { grep -l "stack imbalance" "$@" >/dev/null 2>&1; }

# Judges valgrind logs: prints the error records that fail the check and
# returns non-zero when there is one.
judge_valgrind() {
  awk '
    function flush() {
      if (record != "" && record ~ /^(Invalid|Conditional jump|Use of uninitialised|Syscall param|Mismatched|Source and destination|Argument .* of function)/) {
        errors++
        if (record ~ /mervak/ || record ~ /^(Invalid|Mismatched|Source and destination)/) {
          ours++
          if (ours <= 5) printf "---- %s\n%s\n", FILENAME, record
        }
      }
      record = ""
    }
    FNR == 1 { flush() }
    /^==[0-9]+== *$/ { flush(); next }
    /^==[0-9]+== / { sub(/^==[0-9]+== /, ""); record = (record == "" ? $0 : record "\n" $0); next }
    END {
      flush()
      printf "valgrind: %d error records, %d involving the package or invalid accesses\n", errors, ours
      exit ours > 0
    }
  ' "$@"
}

run_valgrind() {  # run_valgrind <label> <R arguments...>
  local label=$1
  shift
  local start=$SECONDS log_dir="$work/valgrind-$label"
  mkdir -p "$log_dir"
  R_LIBS="$work/lib-plain" R -d "valgrind --error-exitcode=101 --track-origins=yes --log-file=$log_dir/%p.log" \
    --vanilla -q "$@" >"$log_dir/out.txt" 2>&1
  local status=$?
  local verdict
  verdict=$(judge_valgrind "$log_dir"/*.log)
  local judged=$?
  note "$verdict"
  # valgrind's error exit code (101) stands in for R's status when R itself
  # has valgrind errors; the drivers' last line tells whether R's run passed.
  if [ $judged -ne 0 ]; then
    record "valgrind: $label" FAIL $((SECONDS - start)) "$(tail -n 1 <<<"$verdict")"
  elif stack_imbalance "$log_dir/out.txt"; then
    grep "stack imbalance" "$log_dir/out.txt" | head -3
    record "valgrind: $label" FAIL $((SECONDS - start)) "stack imbalance"
  elif { [ $status -ne 0 ] && [ $status -ne 101 ]; } || ! grep -q "^$complete_marker" "$log_dir/out.txt"; then
    tail -n 30 "$log_dir/out.txt"
    record "valgrind: $label" FAIL $((SECONDS - start)) "R run failed (status $status)"
  elif [ $status -eq 101 ]; then
    record "valgrind: $label" PASS $((SECONDS - start)) "errors inside R only (see log)"
  else
    record "valgrind: $label" PASS $((SECONDS - start))
  fi
  grep -E "^stress:|^\[ FAIL|^══ " "$log_dir/out.txt" | tail -n 2
}

run_sanitized() {  # run_sanitized <label> <R arguments...>
  local label=$1
  shift
  local start=$SECONDS log="$work/sanitizers-$label.txt"
  local runtimes
  runtimes="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
  LD_PRELOAD="$runtimes" \
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    R_LIBS="$work/lib-asan" R --vanilla -q "$@" >"$log" 2>&1
  local status=$?
  if grep -q -E "ERROR: AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer" "$log"; then
    grep -m 1 -A 25 -E "ERROR: AddressSanitizer|runtime error:" "$log"
    record "sanitizers: $label" FAIL $((SECONDS - start)) "sanitizer report"
  elif stack_imbalance "$log"; then
    grep "stack imbalance" "$log" | head -3
    record "sanitizers: $label" FAIL $((SECONDS - start)) "stack imbalance"
  elif [ $status -ne 0 ]; then
    tail -n 30 "$log"
    record "sanitizers: $label" FAIL $((SECONDS - start)) "R exited with status $status"
  else
    record "sanitizers: $label" PASS $((SECONDS - start))
  fi
  grep -E "^stress:|^\[ FAIL" "$log" | tail -n 1
}

run_torture() {
  local start=$SECONDS log="$work/gctorture.txt"
  R_LIBS="$work/lib-plain" Rscript --vanilla "$root/tools/stress.R" --torture --seed="$seed" >"$log" 2>&1
  local status=$?
  cat "$log" | head -n 40
  if stack_imbalance "$log"; then
    record "gctorture" FAIL $((SECONDS - start)) "stack imbalance"
  elif [ $status -ne 0 ]; then
    record "gctorture" FAIL $((SECONDS - start)) "status $status"
  else
    record "gctorture" PASS $((SECONDS - start))
  fi
}

# ---- Main ----------------------------------------------------------------

install_missing_tools || { note "could not install the tools"; exit 2; }
write_drivers

note "== building"
copy_package "$work/pkg-plain"
install_package "$work/pkg-plain" "$work/lib-plain" "$work/install-plain.txt" ||
  { cat "$work/install-plain.txt"; exit 2; }

copy_package "$work/pkg-asan"
cat >>"$work/pkg-asan/src/Makevars" <<'EOF'

# Added by tools/check-memory.sh for the sanitizer build.
PKG_CXXFLAGS += -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -g -O1
PKG_LIBS += -fsanitize=address,undefined
EOF
# The instrumented library loads only into an R with the runtimes preloaded.
install_package "$work/pkg-asan" "$work/lib-asan" "$work/install-asan.txt" --no-test-load ||
  { cat "$work/install-asan.txt"; exit 2; }

mapfile -t stress < <(stress_args "$calls")
mapfile -t valgrind_stress < <(stress_args "$valgrind_calls")

note "== plain stress run"
start=$SECONDS
if R_LIBS="$work/lib-plain" Rscript --vanilla "$root/tools/stress.R" "${stress[@]}" >"$work/plain.txt" 2>&1 &&
   ! stack_imbalance "$work/plain.txt"; then
  record "plain: stress" PASS $((SECONDS - start))
else
  record "plain: stress" FAIL $((SECONDS - start))
fi
head -n 40 "$work/plain.txt"

note "== valgrind"
# valgrind runs the test files of the native routines; the files that test
# R code only (replications, occupancy, matrix checks) run in the other stages.
MERVAK_TEST_FILTER=$valgrind_tests run_valgrind tests -f "$work/run-tests.R"
run_valgrind stress -f "$work/run-stress.R" --args "${valgrind_stress[@]}"

note "== AddressSanitizer + UndefinedBehaviorSanitizer"
run_sanitized tests -f "$work/run-tests.R"
run_sanitized stress -f "$work/run-stress.R" --args "${stress[@]}"

note "== gctorture"
run_torture

note ""
note "== summary (stress: $calls calls, $valgrind_calls under valgrind, seed $seed)"
printf '%s\n' "${summary[@]}"
if [ $failed -ne 0 ]; then
  note "memory checks FAILED"
  exit 1
fi
note "memory checks passed"
