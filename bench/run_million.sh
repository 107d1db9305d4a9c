#!/usr/bin/env bash
# A million files: a tree of 1,000 folders x 1,000 empty files served by
# nginx on 127.0.0.1, listed over WebDAV and as html index pages.
#  - quennet-cli list (rows written as they are settled, none kept) against
#    `rclone lsf -R`: wall time and peak memory (VmHWM);
#  - quennet-cli get --select on a pattern no row matches: the whole listing
#    kept in the item table and the file list, as `get` and the window keep
#    it, and its bytes per row beyond the program's own start (the peak of
#    listing a single empty folder);
#  - the window (bench_window --only big, offscreen) listing the same tree:
#    its resident set before and after, and what that makes a row;
#  - quennet-cli get --parallel 8 of the whole tree over WebDAV against
#    `rclone copy --transfers 8` over index pages: wall time and peak memory, once each
#    (a million files written and removed take minutes).
# The median of BENCH_REPETITIONS (default 3) runs.
#
#   bench/run_million.sh      (needs a build in build/, or BUILD_DIR; about 3 GB of inodes-only disk)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${BUILD_DIR:-build}
reps=${BENCH_REPETITIONS:-3}
folders=${BENCH_FOLDERS:-1000}
files=${BENCH_FILES:-1000}
QUENNET_BENCH_DEPS=1 scripts/install-deps.sh >/dev/null
cli=$PWD/$build/cli/quennet-cli
[ -x "$cli" ] || { echo "build quennet-cli first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
chmod 755 "$work"
: >"$work/rclone.conf"
export RCLONE_CONFIG=$work/rclone.conf
mkdir -p "$work/tree/empty" "$work/temp"
names=$(seq -f "file-%04g.bin" 0 $((files - 1)) | tr '\n' ' ')
for d in $(seq 0 $((folders - 1))); do
  mkdir "$work/tree/d$d"
  # shellcheck disable=SC2086
  (cd "$work/tree/d$d" && touch $names)
done

port=$(bench_free_port)
bench_nginx_conf "$work" "  server {
    listen 127.0.0.1:$port;
    location /tree/ { alias $work/tree/; dav_ext_methods PROPFIND; autoindex on; }
  }"
nginx -c "$work/nginx.conf" -p "$work"
base=http://127.0.0.1:$port
for _ in $(seq 50); do curl -fs "$base/tree/empty/" >/dev/null && break; sleep 0.1; done

# Runs the command $reps times; prints the median wall seconds and peak KB.
measure() {
  local i
  for i in $(seq "$reps"); do
    /usr/bin/time -o "$work/time.$i" -f '%e %M' "$@" >/dev/null 2>"$work/stderr" || {
      # get --select on no row ends "nothing selected": still a whole listing.
      [ "$1" = "$cli" ] && [ "$2" = get ] || { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }; }
  done
  echo "$(for i in $(seq "$reps"); do tail -1 "$work/time.$i" | cut -d' ' -f1; done | bench_median)" \
       "$(for i in $(seq "$reps"); do tail -1 "$work/time.$i" | cut -d' ' -f2; done | bench_median)"
}
row() {  # label, "seconds KB"
  awk -v l="$1" -v m="$2" 'BEGIN { split(m, x, " "); printf "  %-48s %7.2f s  %8.1f MB\n", l, x[1], x[2] / 1024 }'
}

rows=$((folders * files))
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(nginx -v 2>&1 | sed 's/.*: //'); $(rclone version 2>/dev/null | head -1); $folders x $files = $rows files; $reps runs, medians"
listed=$("$cli" list "dav://127.0.0.1:$port/tree/" | wc -l)
[ "$listed" = "$rows" ] || echo "quennet-cli listed $listed rows, not $rows" >&2
row "quennet-cli list dav://" "$(measure "$cli" list "dav://127.0.0.1:$port/tree/")"
row "rclone lsf -R (webdav)" "$(measure rclone lsf -R :webdav: --webdav-url "$base/tree/")"
row "quennet-cli list http:// (index pages)" "$(measure "$cli" list "$base/tree/")"
row "rclone lsf -R (http)" "$(measure rclone lsf -R :http: --http-url "$base/tree/")"
empty=$(measure "$cli" get "dav://127.0.0.1:$port/tree/empty/" --to "$work/dest" --select "no such row")
kept=$(measure "$cli" get "dav://127.0.0.1:$port/tree/" --to "$work/dest" --select "no such row")
row "quennet-cli get, listing kept (dav://)" "$kept"
awk -v k="$kept" -v e="$empty" -v r="$rows" 'BEGIN { split(k, x, " "); split(e, y, " ");
  printf "  kept rows: %.0f bytes a row beyond the start (%.1f MB)\n", (x[2] - y[2]) * 1024 / r, y[2] / 1024 }'

# The window, from a Release build with the benchmarks (as bench/run_engine.sh makes it).
bench_build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
  -DQUENNET_BENCH=ON -DQUENNET_TESTS=OFF >/dev/null
cmake --build "$bench_build" -j 2 --target bench_window >/dev/null
BENCH_BIG_FOLDER="dav://127.0.0.1:$port/tree/" QT_QPA_PLATFORM=offscreen \
  "$bench_build/bench/bench_window" --only big 2>/dev/null | sed '/^$/d; s/^== /  /'

# Downloads, once each, into an empty folder.
fetch() {  # label, command...
  local label=$1; shift
  rm -rf "$work/dest"; mkdir "$work/dest"
  /usr/bin/time -o "$work/time.get" -f '%e %M' "$@" >/dev/null 2>"$work/stderr" || {
    echo "failed: $*" >&2; tail -5 "$work/stderr" >&2; return; }
  local got; got=$(find "$work/dest" -type f | wc -l)
  [ "$got" = "$rows" ] || echo "  $label wrote $got files, not $rows" >&2
  row "$label" "$(tail -1 "$work/time.get")"
}
fetch "quennet-cli get --parallel 8 (dav://)" "$cli" get "dav://127.0.0.1:$port/tree/" --to "$work/dest" --parallel 8 --quiet
# (rclone's WebDAV side took 22 s for 2,000 empty files here, hours for a million: its index-page side stands in.)
fetch "rclone copy --transfers 8 (http)" rclone copy --transfers 8 :http: --http-url "$base/tree/" "$work/dest"
rm -rf "$work/dest"
