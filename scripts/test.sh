#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the normal
# build, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a bounded libFuzzer run. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${QUENNET_FUZZ_SECONDS:-45}
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

run_ctest() {  # build dir, then more ctest arguments
  local dir=$1 log
  shift
  log=$(mktemp)
  local rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || rc=$?
  grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" >>"$summary" || true
  rm -f "$log"
  return $rc
}

echo "== build and test (g++, RelWithDebInfo)"
# QUENNET_TESTS=ON: scripts/run.sh may have configured the same build without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENNET_TESTS=ON
cmake --build build -j "$jobs"
run_ctest build

echo "== build and test under ASan + UBSan (clang)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DQUENNET_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build-asan

echo "== the engine's threads under ThreadSanitizer (clang; no Qt, whose cross-thread calls it cannot see)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUENNET_TSAN=ON -DQUENNET_APP=OFF
cmake --build build-tsan -j "$jobs" --target listing_tests sources_tests download_tests platform_tests cli_tests \
  quennet-cli quennet-share-server
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  run_ctest build-tsan -R '^(CancelToken|FolderListing|ConcurrentListing|ExtractResid|FileTypeFromName|SafeName|ItemsAddress|ItemTable|Scheduler|TransferTest|CallbackTest|FormatS|EnsureDirectory|UrlDownload|CliTest|SharedRate|RateLimitTest|HostVerdicts|HostileFilesTest|RunTest|KeptRun|CliConnectionsTest)'

echo "== fuzz the markup engine, loading, the scanner against its reference, web addresses, pasted input, the WebDAV, index page and json readers and the values of headers, ${fuzz_seconds} s each (libFuzzer, ASan + UBSan)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUENNET_TESTS=OFF -DQUENNET_FUZZ=ON -DQUENNET_FUZZ_SECONDS="$fuzz_seconds"
cmake --build build-fuzz -j "$jobs"
run_ctest build-fuzz

# -- The Debian package: a build of its own (build-deb) with Debian's flags,
# then its files, lintian, the desktop entry, AppStream, the manual pages,
# and dpkg -i / dpkg -r on this machine. Counts in the summary below.
echo "== the Debian package: build, check, install and remove (scripts/package.sh, scripts/check-package.sh)"
package_log=$(mktemp)
if scripts/package.sh build-deb; then
  scripts/check-package.sh build-deb/quennet_*.deb | tee "$package_log" || true
fi
package_counts=$(sed -nE 's/^package: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$package_log")
rm -f "$package_log"
# -- end of the Debian package stage

passed=0 failed=0
read -r package_passed package_failed <<<"${package_counts:-0 1}"
passed=$((passed + package_passed)); failed=$((failed + package_failed))
while read -r line; do
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+)/\1/' <<<"$line")
  t=$(sed -E 's/.* tests failed out of ([0-9]+)/\1/' <<<"$line")
  passed=$((passed + t - f)); failed=$((failed + f))
done <"$summary"
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
