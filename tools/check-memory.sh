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
# The runs are independent, so they run side by side, MERVAK_MEMORY_JOBS
# (default: the number of cores) at a time; the longest, valgrind over the
# tests, is shared between several R processes under valgrind that take the
# test files from one queue, longest first, until none is left. Each run's
# output is shown when all have ended, followed by a summary with the time
# each took.
#
# Environment: MERVAK_STRESS_CALLS (default 1500) calls per stress run,
# MERVAK_VALGRIND_CALLS (default 800) of them under valgrind,
# MERVAK_VALGRIND_TESTS the test files run under valgrind (a filter regex;
# by default every test file but those listed in r_only_tests below),
# MERVAK_STRESS_SEED their seed, MERVAK_LONGJUMP_CALLS (default 500) failing
# calls per case of tests/testthat/test-longjump.R under the checkers,
# MERVAK_VALGRIND_CASE_SCALE (default 0.25) the share of the random cases of
# the tests' random-case loops run under valgrind (every test still runs, on
# the first cases of its loop; the sanitizer build runs them all; see
# random_cases() in tests/testthat/helper-fixtures.R), MERVAK_MEMORY_JOBS
# the runs side by side, MERVAK_PLAIN_LIBRARY a library that already holds
# mervak built from this checkout with R's default flags (as tools/install.sh
# installs it; .ci/run passes the one tools/test.sh installed into), used
# instead of building the package once more.
# Needs R with Rcpp and testthat, g++ with libasan/libubsan and valgrind; on
# a Debian machine without them it installs them with apt-get.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mervak-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/results" "$work/output"

calls=${MERVAK_STRESS_CALLS:-1500}
# valgrind runs the first of these calls only: it is some 100 times slower.
valgrind_calls=${MERVAK_VALGRIND_CALLS:-800}
# For the same reason the tests' random-case loops run on the first quarter
# of their cases under valgrind: every test and every fixed case still runs.
valgrind_case_scale=${MERVAK_VALGRIND_CASE_SCALE:-0.25}
jobs_max=${MERVAK_MEMORY_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Test files left out of the valgrind run; every other tests/testthat/test-*.R
# file runs under it, so a new test of native code is never left out. These
# reach no native code, or only the routines that the files kept already
# call, and spend their time in R or in worker processes (which valgrind
# does not follow); the sanitizer build still runs them.
r_only_tests=(check codes cohort evppi methods model occupancy parameter-sets psa
              psa-economics replications result-methods sensitivity
              simulation-input state-names vocabulary)
# The test files that take longest under valgrind (2 to 5 minutes each),
# longest first: they are taken from the queue first, so that the processes
# sharing it end close together. The other files follow in alphabetical
# order. The order changes only how well the work is shared.
valgrind_slow_tests=(outcomes patches trajectories longjump batch draw)
valgrind_tests=${MERVAK_VALGRIND_TESTS:-}
seed=${MERVAK_STRESS_SEED:-20240611}
export MERVAK_LONGJUMP_CALLS=${MERVAK_LONGJUMP_CALLS:-500}
export R_LIBS_USER=""  # only the libraries built here and the site library

note() { printf '%s\n' "$*"; }
# The runs are separate processes: each writes its line of the summary to a
# file of its own (named by the time, so the summary is in the order the
# checks ended), and a failure leaves the file "failed".
record() {  # record <check> <status> <seconds> [detail]
  printf '%-34s %-5s %5ss  %s\n' "$1" "$2" "$3" "${4:-}" >"$work/results/$(date +%s%N)"
  [ "$2" = PASS ] || touch "$work/failed"
}

# The names of the test files, without "test-" and ".R".
test_names() {
  local file name
  for file in "$root"/tests/testthat/test-*.R; do
    name=$(basename "$file" .R)
    printf '%s\n' "${name#test-}"
  done
}

# The test files valgrind runs (those that MERVAK_VALGRIND_TESTS selects, by
# default all but r_only_tests), the slow ones first, one a line.
valgrind_queue() {
  local names=() name
  if [ -n "$valgrind_tests" ]; then
    mapfile -t names < <(test_names | grep -E "$valgrind_tests")
  else
    mapfile -t names < <(test_names | grep -v -x -F -f <(printf '%s\n' "${r_only_tests[@]}"))
  fi
  for name in "${valgrind_slow_tests[@]}"; do
    [[ " ${names[*]} " == *" $name "* ]] && note "$name"
  done
  for name in "${names[@]}"; do
    [[ " ${valgrind_slow_tests[*]} " == *" $name "* ]] || note "$name"
  done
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

# A copy of the package without build products or version control, nor what
# the other stages of .ci/run may be writing into the checkout meanwhile.
copy_package() {
  mkdir -p "$1"
  tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.dll' \
    --exclude='*.tar.gz' --exclude=mervak.Rcheck --exclude=docs -cf - . | tar -C "$1" -xf -
}

install_package() {  # install_package <source> <library> <log> [INSTALL options]
  local source=$1 library=$2 log=$3
  shift 3
  mkdir -p "$library"
  R CMD INSTALL --no-docs --no-multiarch "$@" -l "$library" "$source" >"$log" 2>&1
}

# The package built with R's default flags goes to $plain_library, unless
# MERVAK_PLAIN_LIBRARY names a library that already holds it.
plain_library=${MERVAK_PLAIN_LIBRARY:-$work/lib-plain}
build_plain() {
  if [ -n "${MERVAK_PLAIN_LIBRARY:-}" ]; then
    [ -d "$plain_library/mervak/libs" ] && return 0
    note "MERVAK_PLAIN_LIBRARY=$plain_library holds no built mervak"
    return 1
  fi
  copy_package "$work/pkg-plain"
  install_package "$work/pkg-plain" "$plain_library" "$work/install-plain.txt" ||
    { cat "$work/install-plain.txt"; return 1; }
}

build_sanitized() {
  copy_package "$work/pkg-asan"
  cat >>"$work/pkg-asan/src/Makevars" <<'EOF'

# Added by tools/check-memory.sh for the sanitizer build.
PKG_CXXFLAGS += -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -g -O1
PKG_LIBS += -fsanitize=address,undefined
EOF
  # The instrumented library loads only into an R with the runtimes preloaded.
  install_package "$work/pkg-asan" "$work/lib-asan" "$work/install-asan.txt" --no-test-load ||
    { cat "$work/install-asan.txt"; return 1; }
}

# ---- Runs ----------------------------------------------------------------

complete_marker="MERVAK-RUN-COMPLETE"

# R scripts that print the marker only when the run passed. run-tests.R runs
# the test files that MERVAK_TEST_FILTER selects (all by default); with
# MERVAK_TEST_QUEUE, a file of test names, it runs instead each of them that
# no other process has taken yet: it takes a name by creating the directory
# of that name under MERVAK_TEST_CLAIMS, which only one process can do.
write_drivers() {
  cat >"$work/run-tests.R" <<EOF
run_files <- function(filter) {
  testthat::test_dir("$root/tests/testthat", package = "mervak",
                     load_package = "installed", stop_on_failure = TRUE,
                     reporter = "summary", filter = filter)
}
queue <- Sys.getenv("MERVAK_TEST_QUEUE")
if (nzchar(queue)) {
  for (name in readLines(queue)) {
    if (!dir.create(file.path(Sys.getenv("MERVAK_TEST_CLAIMS"), name), showWarnings = FALSE)) next
    started <- Sys.time()
    run_files(paste0("^", name, "\$"))
    cat(sprintf("\\ntest-%s.R: %.0f s\\n", name, as.numeric(Sys.time() - started, units = "secs")))
  }
} else {
  filter <- Sys.getenv("MERVAK_TEST_FILTER")
  run_files(if (nzchar(filter)) filter else NULL)
}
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
  R_LIBS="$plain_library" R -d "valgrind --error-exitcode=101 --track-origins=yes --log-file=$log_dir/%p.log" \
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
  grep -E "^stress:|^\[ FAIL|^══ |^test-.*\.R: [0-9]+ s$" "$log_dir/out.txt"
}

# One of the processes that share the queue of test files under valgrind.
run_valgrind_tests() {  # run_valgrind_tests <label>
  MERVAK_TEST_QUEUE="$work/valgrind-queue.txt" MERVAK_TEST_CLAIMS="$work/valgrind-claims" \
    MERVAK_RANDOM_CASE_SCALE=$valgrind_case_scale run_valgrind "$1" -f "$work/run-tests.R"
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

# The sanitizer build, then its runs: every test with all its cases, and
# the stress run.
run_sanitizer_checks() {
  local start=$SECONDS
  if build_sanitized; then
    record "sanitizers: build" PASS $((SECONDS - start))
    run_sanitized tests -f "$work/run-tests.R"
    run_sanitized stress -f "$work/run-stress.R" --args "${stress[@]}"
  else
    record "sanitizers: build" FAIL $((SECONDS - start))
  fi
}

run_plain_stress() {
  local start=$SECONDS
  if R_LIBS="$plain_library" Rscript --vanilla "$root/tools/stress.R" "${stress[@]}" >"$work/plain.txt" 2>&1 &&
     ! stack_imbalance "$work/plain.txt"; then
    record "plain: stress" PASS $((SECONDS - start))
  else
    record "plain: stress" FAIL $((SECONDS - start))
  fi
  head -n 40 "$work/plain.txt"
}

run_torture() {
  local start=$SECONDS log="$work/gctorture.txt"
  R_LIBS="$plain_library" Rscript --vanilla "$root/tools/stress.R" --torture --seed="$seed" >"$log" 2>&1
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

# ---- Side by side --------------------------------------------------------

runs=()
# Starts `<function> [arguments...]` in the background as soon as fewer than
# jobs_max runs are going. Its output is kept for the end.
start_run() {  # start_run <name> <function> [arguments...]
  local name=$1
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
  runs+=("$name")
  note "$(date +%T) started $name"
  ( "$@" >"$work/output/$name.txt" 2>&1; note "$(date +%T) ended   $name" ) &
}

# ---- Main ----------------------------------------------------------------

install_missing_tools || { note "could not install the tools"; exit 2; }
write_drivers
valgrind_queue >"$work/valgrind-queue.txt"
mkdir -p "$work/valgrind-claims"
mapfile -t stress < <(stress_args "$calls")
mapfile -t valgrind_stress < <(stress_args "$valgrind_calls")
all_start=$SECONDS

note "== $jobs_max runs at a time; valgrind over the test files: $(paste -sd ' ' "$work/valgrind-queue.txt")"
# The sanitizer build needs nothing else: it starts first, beside the plain
# build (when there is one to make; .ci/run passes the tests' build instead).
start_run sanitizers run_sanitizer_checks
start=$SECONDS
build_plain || { wait; exit 2; }
[ -n "${MERVAK_PLAIN_LIBRARY:-}" ] || record "plain: build" PASS $((SECONDS - start))
note "plain build: $plain_library"

# The runs of fixed length first, then the valgrind processes that share the
# queue of test files, which end close together whenever they started.
start_run gctorture run_torture
start_run valgrind-stress run_valgrind stress -f "$work/run-stress.R" --args "${valgrind_stress[@]}"
start_run plain-stress run_plain_stress
for lane in $(seq 1 "$jobs_max"); do
  start_run "valgrind-tests-$lane" run_valgrind_tests "tests-$lane"
done
wait

for name in "${runs[@]}"; do
  note ""
  note "== $name"
  cat "$work/output/$name.txt"
done

# Each test file of the queue must have been taken by one of the processes
# (one that failed halfway has failed already).
unclaimed=$(while read -r name; do [ -d "$work/valgrind-claims/$name" ] || printf '%s ' "$name"; done <"$work/valgrind-queue.txt")
[ -z "$unclaimed" ] || record "valgrind: tests" FAIL 0 "not run: $unclaimed"

note ""
note "== summary (stress: $calls calls, $valgrind_calls under valgrind, seed $seed;"
note "   random cases of the tests under valgrind: x$valgrind_case_scale; $((SECONDS - all_start)) s in all)"
cat "$work"/results/*
if [ -e "$work/failed" ]; then
  note "memory checks FAILED"
  exit 1
fi
note "memory checks passed"
