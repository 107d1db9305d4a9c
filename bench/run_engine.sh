#!/usr/bin/env bash
# Builds the engine benchmarks (Release, own build dir, shared with
# run_markup.sh) and prints their tables:
#  1. listing: "Get File List" over a tree of 1,000 folders against curl
#     fetching the same 1,000 listings; one folder of 100,000 files against
#     curl + pugixml;
#  2. downloads: two 1 GiB files and 500 files of 1 MiB against
#     `curl --parallel --parallel-max 2`, from the share server and nginx;
#     peak memory of quennet-cli; what a progress report costs a worker;
#  3. window: 20,000 rows into the Qt view, the tick over 20,000 rows, the
#     cost of a row's change (a worker's numbers into the table, the model's
#     Refresh with N rows changed), the UI thread's event
#     latency while two transfers run, the UI thread's largest gap while
#     listing 1,000 folders from a share server answering 5 ms late, and
#     2,000 small files with "Start the next file at once" against
#     quennet-cli (offscreen platform).
# Everything runs against servers on 127.0.0.1 that the programs start and
# stop themselves; data lives in fresh directories under $TMPDIR (about 6 GiB
# at most) and is deleted at the end of each program.
#
#   bench/run_engine.sh [listing|downloads|window]...   (default: all, about 6-8 minutes)
#
# Environment: BENCH_REPETITIONS (default 3 for listing and window, 2 for
# the big downloads; medians are reported), BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

phases=("$@")
[ ${#phases[@]} -eq 0 ] && phases=(listing downloads window)
build=${BUILD_DIR:-build-bench}
out="$build/results"

QUENNET_BENCH_DEPS=1 scripts/install-deps.sh
# nginx is the second server of the transfer benchmarks; without it they use the share server only.
if ! command -v nginx >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light >/dev/null || true
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
  -DQUENNET_BENCH=ON -DQUENNET_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target bench_listing bench_downloads bench_window
mkdir -p "$out"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $(curl --version | head -1 | cut -d' ' -f1-2)" \
  "$( (nginx -v 2>&1 || true) | sed 's/.*: //')"

# A failed run (a transfer or listing that did not finish) makes the script fail, after the other phases ran.
status=0
for phase in "${phases[@]}"; do
  case "$phase" in
    listing) "$build/bench/bench_listing" --reps "${BENCH_REPETITIONS:-3}" | tee "$out/listing.txt" || status=1 ;;
    downloads) "$build/bench/bench_downloads" --reps "${BENCH_REPETITIONS:-2}" | tee "$out/downloads.txt" || status=1 ;;
    window) QT_QPA_PLATFORM=offscreen "$build/bench/bench_window" --reps "${BENCH_REPETITIONS:-3}" 2>/dev/null |
      tee "$out/window.txt" || status=1 ;;
    *) echo "unknown phase: $phase" >&2; exit 2 ;;
  esac
done
exit $status
