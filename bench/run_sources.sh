#!/usr/bin/env bash
# quennet-cli against other clients on the same nginx on 127.0.0.1, in one run:
#  1. listing a WebDAV tree of 1,000 folders x 10 files: quennet-cli list
#     dav://... against `rclone lsf -R` (Debian's rclone);
#  2. 2,000 files of 4 KiB in 20 folders and 500 files of 1 MiB: quennet-cli
#     get (hand-out on finish, --parallel 2 and 8; --paced for the big files) against
#     `curl --parallel --parallel-max 2` fetching the same addresses;
#  3. a distant server: quennet-share-server answering every request 5 ms
#     late, 400 files of 4 KiB in 4 folders, --parallel 2 and 8 against curl
#     with --parallel-max 2 and 8;
#  5. coming back: the 2,000 small files fetched once, then `get --existing
#     skip` into the same folder against `list` alone (nginx's json index and
#     WebDAV, which give sizes and times);
#  4. resume: a 1 GiB file whole from quennet-share-server sending 256 MiB/s
#     (so that the disk's write-back does not decide the times; nginx's
#     limit_rate lets the first second through unlimited), then stopped
#     (Ctrl-C) at about half and fetched again: the time of the rest against
#     the time of the whole and the share of the file that was left;
# Wall and CPU seconds (user + system, children included) of each run, the
# median of BENCH_REPETITIONS (default 3; runs that are compared alternate),
# and the ratios.
#
#   bench/run_sources.sh            (needs a build in build/, or BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${BUILD_DIR:-build}
reps=${BENCH_REPETITIONS:-3}
QUENNET_BENCH_DEPS=1 scripts/install-deps.sh >/dev/null
cli=$PWD/$build/cli/quennet-cli
[ -x "$cli" ] || { echo "build quennet-cli first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d)
far_pid=""
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" $far_pid 2>/dev/null || true; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/tree" "$work/small" "$work/big" "$work/far" "$work/huge" "$work/temp"
for f in $(seq 0 999); do
  mkdir -p "$work/tree/d$f"
  for i in $(seq 0 9); do : >"$work/tree/d$f/f$i.txt"; done
done
head -c 4096 /dev/urandom >"$work/4k"
for f in $(seq 0 19); do
  mkdir -p "$work/small/s$f"
  for i in $(seq 0 99); do cp "$work/4k" "$work/small/s$f/f$i.bin"; done
done
head -c 1048576 /dev/urandom >"$work/1m"
for i in $(seq 0 499); do cp "$work/1m" "$work/big/f$i.bin"; done
for f in $(seq 0 3); do
  mkdir -p "$work/far/s$f"
  for i in $(seq 0 99); do cp "$work/4k" "$work/far/s$f/f$i.bin"; done
done
for i in $(seq 1024); do cat "$work/1m"; done >"$work/huge/whole.bin"

port=$(bench_free_port)
bench_nginx_conf "$work" "  server {
    listen 127.0.0.1:$port;
    location /tree/ { alias $work/tree/; dav_ext_methods PROPFIND; autoindex on; }
    location /small/ { alias $work/small/; autoindex on; }
    location /small-json/ { alias $work/small/; autoindex on; autoindex_format json; }
    location /small-dav/ { alias $work/small/; dav_ext_methods PROPFIND; }
    location /big/ { alias $work/big/; autoindex on; }
  }"
nginx -c "$work/nginx.conf" -p "$work"
base=http://127.0.0.1:$port
for _ in $(seq 50); do curl -fs "$base/small/" >/dev/null && break; sleep 0.1; done

# Runs a command $reps times; prints the medians of wall and CPU seconds.
measure() {
  local walls=() cpus=() out
  for _ in $(seq "$reps"); do
    rm -rf "$work/dest"; mkdir -p "$work/dest"
    /usr/bin/time -o "$work/time" -f '%e %U %S' "$@" >/dev/null 2>"$work/stderr" || {
      echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
    out=$(tail -1 "$work/time")
    walls+=("$(cut -d' ' -f1 <<<"$out")")
    cpus+=("$(awk '{print $2 + $3}' <<<"$out")")
  done
  echo "$(printf '%s\n' "${walls[@]}" | bench_median) $(printf '%s\n' "${cpus[@]}" | bench_median)"
}
# Runs each command line given (plain words, no quoting) once a round, for
# $reps rounds, so that a busier moment of the machine hits them alike;
# prints the medians of wall and CPU seconds of each, one line each.
measure_rounds() {
  local k i out
  for i in $(seq "$reps"); do
    for k in $(seq $#); do
      rm -rf "$work/dest"; mkdir -p "$work/dest"
      # shellcheck disable=SC2086
      /usr/bin/time -o "$work/time.$k.$i" -f '%e %U %S' ${!k} >/dev/null 2>"$work/stderr" || {
        echo "failed: ${!k}" >&2; cat "$work/stderr" >&2; exit 1; }
    done
  done
  for k in $(seq $#); do
    out=$(for i in $(seq "$reps"); do tail -1 "$work/time.$k.$i"; done)
    echo "$(cut -d' ' -f1 <<<"$out" | bench_median) $(awk '{print $2 + $3}' <<<"$out" | bench_median)"
  done
}
report() {  # label, "wall cpu" of ours, "wall cpu" of the peer
  awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { split(a, x, " "); split(b, y, " ");
    printf "%-44s wall %7.2f s (%.2fx)  cpu %7.2f s (%.2fx)\n", l, x[1], x[1] / y[1], x[2], x[2] / y[2] }'
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(nginx -v 2>&1 | sed 's/.*: //'); $(rclone version 2>/dev/null | head -1); $(curl --version | head -1 | cut -d' ' -f1-2); $reps runs, medians"
rclone_list=$(measure rclone lsf -R --fast-list ":webdav:" --webdav-url "$base/tree/")
quennet_list=$(measure "$cli" list "dav://127.0.0.1:$port/tree/")
echo "rows listed: rclone $(rclone lsf -R --files-only ":webdav:" --webdav-url "$base/tree/" | wc -l), quennet-cli $("$cli" list "dav://127.0.0.1:$port/tree/" | wc -l)"
echo "rclone lsf -R                                wall $(cut -d' ' -f1 <<<"$rclone_list") s  cpu $(cut -d' ' -f2 <<<"$rclone_list") s"
report "quennet-cli list dav:// (1,000 x 10)" "$quennet_list" "$rclone_list"

for set in small big; do
  bench_curl_config "$work" "$base" $set
  mapfile -t times < <(measure_rounds "curl --parallel --parallel-max 2 -s -f -K $work/$set.curl" \
    "$cli get $base/$set/ --to $work/dest" "$cli get $base/$set/ --to $work/dest --parallel 8")
  echo "curl --parallel-max 2, $set                     wall $(cut -d' ' -f1 <<<"${times[0]}") s  cpu $(cut -d' ' -f2 <<<"${times[0]}") s"
  report "quennet-cli get $set" "${times[1]}" "${times[0]}"
  report "quennet-cli get $set --parallel 8" "${times[2]}" "${times[0]}"
  # The window's pacing: at most 20 files a second, which only big files hide.
  [ $set = big ] && report "quennet-cli get $set --paced" "$(measure "$cli" get "$base/$set/" --to "$work/dest" --paced)" "${times[0]}"
done

# 3. The distant server: every answer 5 ms late.
"$PWD/$build/tools/quennet-share-server" --root "$work/far" --port 0 --delay 5 >"$work/far.out" 2>/dev/null &
far_pid=$!
for _ in $(seq 100); do grep -q "^folder address" "$work/far.out" 2>/dev/null && break; sleep 0.05; done
far_base=$(sed -n 's/^base address: //p' "$work/far.out")
far_resid=$(sed -n 's/^folder address: .*resid=//p' "$work/far.out")
"$cli" --service "$far_base" --json list "$far_resid" | python3 -c '
import json, sys
for line in sys.stdin:
    row = json.loads(line)
    print("url = \"%s\"\noutput = \"%s/dest/%s\"" % (row["address"], sys.argv[1], row["path"]))
print("create-dirs")' "$work" >"$work/far.curl"
mapfile -t times < <(measure_rounds "curl --parallel --parallel-max 2 -s -f -K $work/far.curl" \
  "$cli --service $far_base get $far_resid --to $work/dest --parallel 2" \
  "curl --parallel --parallel-max 8 -s -f -K $work/far.curl" \
  "$cli --service $far_base get $far_resid --to $work/dest --parallel 8")
for n in 2 8; do
  k=$(( n == 2 ? 0 : 2 ))
  echo "curl --parallel-max $n, 400 x 4 KiB, 5 ms server    wall $(cut -d' ' -f1 <<<"${times[$k]}") s  cpu $(cut -d' ' -f2 <<<"${times[$k]}") s"
  report "quennet-cli get --parallel $n (5 ms server)" "${times[$((k + 1))]}" "${times[$k]}"
done

# 5. Coming back to a folder: a run with skip over files that are all there
# costs little more than listing them.
for kind in json dav; do
  rm -rf "$work/kept"; mkdir -p "$work/kept"
  "$cli" get "$base/small-$kind/" --to "$work/kept" >/dev/null
  [ "$(find "$work/kept" -type f | wc -l)" = 2000 ] || { echo "coming back: not every file arrived" >&2; exit 1; }
  mapfile -t times < <(measure_rounds "$cli list $base/small-$kind/" \
    "$cli get $base/small-$kind/ --to $work/kept --existing skip")
  [ "$(find "$work/kept" -type f | wc -l)" = 2000 ] || { echo "coming back: skip fetched copies" >&2; exit 1; }
  echo "quennet-cli list, 2,000 files ($kind)           wall $(cut -d' ' -f1 <<<"${times[0]}") s  cpu $(cut -d' ' -f2 <<<"${times[0]}") s"
  report "quennet-cli get --existing skip ($kind)" "${times[1]}" "${times[0]}"
done

# 4. Resume: the whole 1 GiB file, then the rest after a stop at about half.
kill $far_pid
"$PWD/$build/tools/quennet-share-server" --root "$work/huge" --port 0 --rate 268435456 >"$work/huge.out" 2>/dev/null &
far_pid=$!
for _ in $(seq 100); do grep -q "^folder address" "$work/huge.out" 2>/dev/null && break; sleep 0.05; done
huge=("$cli" --service "$(sed -n 's/^base address: //p' "$work/huge.out")" get
      "$(sed -n 's/^folder address: .*resid=//p' "$work/huge.out")" --to "$work/dest")
whole=$(measure "${huge[@]}")
whole=${whole%% *}
echo "1 GiB at 256 MiB/s, whole: wall $whole s"
for _ in $(seq "$reps"); do
  rm -rf "$work/dest"; mkdir -p "$work/dest"
  "${huge[@]}" >/dev/null 2>&1 &
  pid=$!
  until [ "$(stat -c %s "$work/dest/whole.bin.tmp" 2>/dev/null || echo 0)" -ge 536870912 ]; do sleep 0.005; done
  kill -INT $pid; wait $pid || true
  part=$(stat -c %s "$work/dest/whole.bin.tmp")
  /usr/bin/time -o "$work/time" -f '%e' "${huge[@]}" >/dev/null 2>&1
  cmp -s "$work/dest/whole.bin" "$work/huge/whole.bin" || { echo "resume: the file differs" >&2; exit 1; }
  awk -v p="$part" -v r="$(tail -1 "$work/time")" -v w="$whole" 'BEGIN {
    printf "  stopped at %.0f%%, the rest: wall %.2f s = %.2f of the whole (%.2f of the file was left)\n",
      p / 10737418.24, r, r / w, 1 - p / 1073741824 }'
done
