#!/usr/bin/env bash
# quennet-cli over a distance: nginx and every client in a network namespace
# of their own whose loopback holds each packet for DELAY ms (a round trip of
# twice that). The kernel here has no netem, so bench/netdelay/ reads the
# packets from an NFQUEUE (iptables -t mangle -A OUTPUT -o lo -j NFQUEUE) and
# lets each go once its delay has passed. At each delay (default 10 and 50):
#  1. listing a tree of 100 and of 1,000 folders (one small file in each),
#     over WebDAV and as nginx's html index pages: quennet-cli list against
#     `rclone lsf -R` (its default 8 checkers); and over WebDAV from `rclone
#     serve webdav`, which answers Depth: infinity (nginx refuses it);
#  2. 400 files of 4 KiB in 4 folders and 50 files of 1 MiB: quennet-cli get
#     --parallel 8 (its listing included) against `curl --parallel
#     --parallel-max 8` fetching the known addresses, and `rclone copy
#     --transfers 8`;
#  3. the 400 small files by the window (bench_window --only distant) against
#     quennet-cli on the same folder: the window's defaults against `get
#     --paced`, "Start the next file at once" against `get`, and that with
#     "Files at Once" 8 against `get --parallel 8`;
#  4. whether one HTTP/2 connection would serve transfers better than one
#     connection each: curl over TLS, --http1.1 and --http2, 8 at once (and
#     50 at once over HTTP/2).
# Runs that are compared alternate; the median wall time of BENCH_REPETITIONS
# (default 3) rounds, and the ratio to the peer's. BENCH_PARTS picks parts
# (default "list get tls window").
#
#   sudo bench/run_latency.sh [DELAY_MS...]     (needs a build in build/, or BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
if [ "$(id -u)" != 0 ]; then
  echo "run_latency.sh: skipped, a network namespace needs root" >&2
  exit 0
fi
build=${BUILD_DIR:-build}
reps=${BENCH_REPETITIONS:-3}
delays=("$@"); [ ${#delays[@]} -gt 0 ] || delays=(10 50)
QUENNET_BENCH_DEPS=1 scripts/install-deps.sh >/dev/null
cli=$PWD/$build/cli/quennet-cli
[ -x "$cli" ] || { echo "build quennet-cli first (cmake --build $build)" >&2; exit 1; }

ns=quennet-latency-$$
work=$(mktemp -d)
delay_pid=""
cleanup() {
  [ -n "$delay_pid" ] && kill "$delay_pid" 2>/dev/null || true
  ip netns exec "$ns" sh -c "kill \$(cat $work/nginx.pid 2>/dev/null) 2>/dev/null" || true
  [ -n "${dav_pid:-}" ] && kill "$dav_pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
: >"$work/rclone.conf"
export RCLONE_CONFIG=$work/rclone.conf  # its defaults, without a notice that there is no file
in_ns() { ip netns exec "$ns" "$@"; }

# The window's side runs from a Release build with the benchmarks, as bench/run_engine.sh makes it.
bench_build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
  -DQUENNET_BENCH=ON -DQUENNET_TESTS=OFF >/dev/null
cmake --build "$bench_build" -j 2 --target bench_window >/dev/null

g++ -O2 -std=c++17 bench/netdelay/netdelay.cpp -o "$work/netdelay" -lnetfilter_queue
ip netns add "$ns"
in_ns ip link set lo up
in_ns iptables -t mangle -A OUTPUT -o lo -j NFQUEUE --queue-num 0

# Trees: 10 folders of 9 (100), and 10 of 10 of 9 (1,000 and 110 above them).
mkdir -p "$work/t100" "$work/t1000" "$work/small" "$work/big" "$work/temp"
for a in $(seq 0 9); do
  mkdir -p "$work/t100/a$a"; : >"$work/t100/a$a/f.txt"
  for b in $(seq 0 8); do mkdir -p "$work/t100/a$a/b$b"; : >"$work/t100/a$a/b$b/f.txt"; done
  for b in $(seq 0 9); do
    for c in $(seq 0 8); do mkdir -p "$work/t1000/a$a/b$b/c$c"; : >"$work/t1000/a$a/b$b/c$c/f.txt"; done
  done
done
head -c 4096 /dev/urandom >"$work/4k"
for f in $(seq 0 3); do
  mkdir -p "$work/small/s$f"
  for i in $(seq 0 99); do cp "$work/4k" "$work/small/s$f/f$i.bin"; done
done
head -c 1048576 /dev/urandom >"$work/1m"
for i in $(seq 0 49); do cp "$work/1m" "$work/big/f$i.bin"; done

port=8080
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
bench_nginx_conf "$work" "  server {
    listen 127.0.0.1:$port;
    location / { root $work; dav_ext_methods PROPFIND; autoindex on; }
  }
  server {
    listen 127.0.0.1:8443 ssl http2;
    ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;
    http2_max_concurrent_streams 128;
    location / { root $work; }
  }"
in_ns nginx -c "$work/nginx.conf" -p "$work"
base=http://127.0.0.1:$port
# A WebDAV server that answers Depth: infinity.
ip netns exec "$ns" rclone serve webdav "$work" --addr 127.0.0.1:8081 --read-only >/dev/null 2>&1 &
dav_pid=$!

# Runs each command line given (plain words) once a round, $reps rounds;
# prints the median wall seconds of each, one line each.
measure_rounds() {
  local k i
  for i in $(seq "$reps"); do
    for k in $(seq $#); do
      rm -rf "$work/dest"; mkdir -p "$work/dest"
      # shellcheck disable=SC2086
      ip netns exec "$ns" /usr/bin/time -o "$work/time.$k.$i" -f '%e' ${!k} >/dev/null 2>"$work/stderr" || {
        echo "failed: ${!k}" >&2; cat "$work/stderr" >&2; exit 1; }
    done
  done
  for k in $(seq $#); do
    for i in $(seq "$reps"); do tail -1 "$work/time.$k.$i"; done | bench_median
  done
}
report() {  # label, our seconds, the peer's seconds, the peer's name
  awk -v l="$1" -v a="$2" -v b="$3" -v p="$4" 'BEGIN { printf "  %-40s %6.2f s  %-22s %6.2f s  ratio %.2f\n", l, a, p, b, a / b }'
}
bench_curl_config "$work" "$base" small; bench_curl_config "$work" "$base" big
sed "s|$base|https://127.0.0.1:8443|" "$work/small.curl" >"$work/small-tls.curl"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(nginx -v 2>&1 | sed 's/.*: //'); $(rclone version 2>/dev/null | head -1); $(curl --version | head -1 | cut -d' ' -f1-2); $reps rounds, medians"
for delay in "${delays[@]}"; do
  [ -n "$delay_pid" ] && { kill "$delay_pid"; wait "$delay_pid" 2>/dev/null || true; }
  # ip netns exec becomes the command: $! is netdelay itself.
  ip netns exec "$ns" "$work/netdelay" 0 "$delay" 2>"$work/netdelay.log" &
  delay_pid=$!
  for _ in $(seq 50); do in_ns curl -fs -o /dev/null "$base/t100/" && break; sleep 0.1; done
  rtt=$(in_ns curl -s -o /dev/null -w '%{time_connect}' "$base/t100/")
  echo "delay $delay ms a packet (TCP connect took $rtt s)"
  awk -v r="$rtt" -v d="$delay" 'BEGIN { exit !(r >= 2 * d / 1000 * 0.9 && r < 2 * d / 1000 * 1.5) }' || {
    echo "the delay did not take: a round trip of $rtt s" >&2; cat "$work/netdelay.log" >&2; exit 1; }
  for tree in t100 t1000; do
    [[ " ${BENCH_PARTS:-list get tls window} " == *" list "* ]] || break
    rows=$(in_ns "$cli" list "dav://127.0.0.1:$port/$tree/" | wc -l)
    peer_rows=$(in_ns rclone lsf -R --files-only :webdav: --webdav-url "$base/$tree/" | wc -l)
    [ "$rows" = "$peer_rows" ] || echo "  rows differ: quennet-cli $rows, rclone $peer_rows" >&2
    mapfile -t t < <(measure_rounds "rclone lsf -R :webdav: --webdav-url $base/$tree/" \
      "$cli list dav://127.0.0.1:$port/$tree/" \
      "rclone lsf -R :http: --http-url $base/$tree/" "$cli list $base/$tree/")
    report "list $tree over WebDAV ($rows files)" "${t[1]}" "${t[0]}" "rclone lsf -R"
    report "list $tree as index pages" "${t[3]}" "${t[2]}" "rclone lsf -R (http)"
    mapfile -t t < <(measure_rounds "rclone lsf -R :webdav: --webdav-url http://127.0.0.1:8081/$tree/" \
      "$cli list dav://127.0.0.1:8081/$tree/")
    report "list $tree, rclone serve webdav" "${t[1]}" "${t[0]}" "rclone lsf -R"
  done
  for set in small big; do
    [[ " ${BENCH_PARTS:-list get tls window} " == *" get "* ]] || break
    mapfile -t t < <(measure_rounds "curl --parallel --parallel-max 8 -s -f -K $work/$set.curl" \
      "$cli get $base/$set/ --to $work/dest --parallel 8" \
      "rclone copy --transfers 8 :http: --http-url $base/$set/ $work/dest" \
      "wget2 -r -np -nH -q --max-threads 8 -P $work/dest $base/$set/")
    report "get $set --parallel 8" "${t[1]}" "${t[0]}" "curl --parallel-max 8"
    report "get $set --parallel 8" "${t[1]}" "${t[3]}" "wget2 -r --max-threads 8"
    report "get $set --parallel 8" "${t[1]}" "${t[2]}" "rclone copy --transfers 8"
  done
  if [[ " ${BENCH_PARTS:-list get tls window} " == *" tls "* ]]; then
    mapfile -t t < <(measure_rounds "curl --cacert $work/cert.pem --http1.1 --parallel --parallel-max 8 -s -f -K $work/small-tls.curl" \
      "curl --cacert $work/cert.pem --http2 --parallel --parallel-max 8 -s -f -K $work/small-tls.curl" \
      "curl --cacert $work/cert.pem --http2 --parallel --parallel-max 50 -s -f -K $work/small-tls.curl")
    report "curl https, HTTP/2, 8 at once" "${t[1]}" "${t[0]}" "HTTP/1.1, 8 at once"
    report "curl https, HTTP/2, 50 at once" "${t[2]}" "${t[0]}" "HTTP/1.1, 8 at once"
  fi
  [[ " ${BENCH_PARTS:-list get tls window} " == *" window "* ]] || continue
  # The window, with its defaults and with "Start the next file at once", against quennet-cli.
  ip netns exec "$ns" env BENCH_DISTANT_FOLDER="$base/small/" QT_QPA_PLATFORM=offscreen \
    "$bench_build/bench/bench_window" --reps "$reps" --only distant 2>/dev/null | sed 's/^/  /'
done
