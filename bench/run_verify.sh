#!/usr/bin/env bash
# What checking every file against its checksum costs: quennet-cli get from
# nginx's autoindex on 127.0.0.1, of a folder with a SHA256SUMS file (every
# file is hashed as it is written and compared) against the same files in a
# folder without one (nothing to check), and against curl (two at a time, as
# quennet-cli fetches them) followed by sha256sum -c. Two sets: 2 x 1 GiB and
# 2,000 x 4 KiB, random bytes. The rounds are interleaved (each round runs
# every variant once, in turn) and the median wall time of
# BENCH_REPETITIONS (default 3) rounds is printed. The files are written to
# WORK (BENCH_WORK, default a temporary folder: 2 GiB of files plus 2 GiB
# of downloads at a time).
#
#   bench/run_verify.sh    (needs a build in build/, or BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${BUILD_DIR:-build}
reps=${BENCH_REPETITIONS:-3}
cli=$PWD/$build/cli/quennet-cli
[ -x "$cli" ] || { echo "build quennet-cli first (cmake --build $build)" >&2; exit 1; }
work=${BENCH_WORK:-$(mktemp -d)}
mkdir -p "$work"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  if [ -z "${BENCH_WORK:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# The same files twice, hard links in a folder with SHA256SUMS and one without.
mkdir -p "$work/plain/big" "$work/plain/small" "$work/sums/big" "$work/sums/small"
for i in 1 2; do
  [ -f "$work/plain/big/f$i.bin" ] || head -c 1G /dev/urandom >"$work/plain/big/f$i.bin"
done
if [ ! -f "$work/plain/small/f1999.bin" ]; then
  head -c $((2000 * 4096)) /dev/urandom >"$work/small.all"
  (cd "$work/plain/small" && split -b 4096 -a 4 -d "$work/small.all" part. &&
    i=0 && for p in part.*; do mv "$p" "f$i.bin"; i=$((i + 1)); done)
  rm -f "$work/small.all"
fi
for set in big small; do
  for f in "$work/plain/$set"/*.bin; do ln -f "$f" "$work/sums/$set/"; done
  (cd "$work/sums/$set" && sha256sum -- *.bin >SHA256SUMS)
done

port=$(bench_free_port)
bench_nginx_conf "$work" "  server {
    listen 127.0.0.1:$port;
    root $work;
    location / { autoindex on; }
  }"
/usr/sbin/nginx -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do curl -fs -o /dev/null "http://127.0.0.1:$port/plain/" && break; sleep 0.1; done
base=http://127.0.0.1:$port
# curl's configs: every file of a set into WORK/dest; the checksum file is fetched on its own.
for set in big small; do
  (cd "$work/sums/$set" && ls -- *.bin | sed "s|^\(.*\)|url = \"$base/sums/$set/\1\"\noutput = \"$work/dest/\1\"|") >"$work/$set.curl"
done

# One variant, once: its wall time in seconds on stdout; a failure ends the bench.
run() {  # VARIANT SET
  rm -rf "$work/dest"
  mkdir -p "$work/dest"
  local start end
  start=$(date +%s.%N)
  case $1 in
    checked) "$cli" get "$base/sums/$2/" --to "$work/dest" --select '*.bin' -q >"$work/out.txt" ;;
    unchecked) "$cli" get "$base/plain/$2/" --to "$work/dest" --select '*.bin' -q >"$work/out.txt" ;;
    curl)
      curl -s -S -f --parallel --parallel-max 2 --no-progress-meter -K "$work/$2.curl"
      curl -s -f -o "$work/dest/SHA256SUMS" "$base/sums/$2/SHA256SUMS"
      (cd "$work/dest" && sha256sum -c --quiet SHA256SUMS) ;;
  esac
  end=$(date +%s.%N)
  case $1 in
    checked) grep -q " verified, 0 failed" "$work/out.txt" || { cat "$work/out.txt" >&2; exit 1; } ;;
    unchecked) grep -q "verified" "$work/out.txt" && { cat "$work/out.txt" >&2; exit 1; } ;;
  esac
  echo "$end - $start" | bc
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(curl --version | head -1 | cut -d' ' -f1-2); $reps rounds, interleaved, medians"
for set in big small; do
  for i in $(seq "$reps"); do
    for variant in checked unchecked curl; do run "$variant" "$set" >"$work/time.$set.$variant.$i"; done
  done
  median() { for i in $(seq "$reps"); do cat "$work/time.$set.$1.$i"; done | bench_median; }
  c=$(median checked) u=$(median unchecked) k=$(median curl)
  printf '  %-5s SHA-256 checked %7.2f s   nothing to check %7.2f s (checked: %+.1f%%)   curl + sha256sum -c %7.2f s\n' \
    "$set" "$c" "$u" "$(echo "($c - $u) * 100 / $u" | bc -l)" "$k"
done
