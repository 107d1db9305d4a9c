#!/usr/bin/env bash
# quennet-cli over HTTPS with HTTP/2 at a distance, beside curl, wget2 and
# rclone: nginx (`ssl http2`, and a second server over TLS that speaks
# HTTP/1.1 only) and every client in a network namespace whose loopback holds
# each packet for DELAY ms (bench/netdelay, as bench/run_latency.sh does).
#  small: 400 files of 4 KiB in 4 folders, quennet-cli get --parallel 16
#         (small32: this build alone at --parallel 32 and 64)
#         (its listing included) against curl --http2 --parallel-max 16 (the
#         known addresses, streams on one connection) and wget2 -r at its
#         defaults (it multiplexes too);
#  big:   20 files of 4 MiB: quennet-cli get --parallel 16 against curl
#         fetching the known addresses 16 at once: as streams of one HTTP/2
#         connection, and on an HTTP/1.1 connection each;
#  list:  1,010 folders over WebDAV: quennet-cli list against rclone lsf -R
#         (its default 8 checkers, and 16);
#  h1:    plain http (HTTP/1.1): the small and the big files with
#         quennet-cli get --parallel 8 against curl --parallel-max 8;
#  list1: the 1,010 folders over plain http (not in the default parts), and with
#         --folders-at-once 16 against rclone --checkers 16;
#  listhtml: the 1,010 folders as index pages over HTTP/2 (not in the default parts).
# BASE_CLI names another quennet-cli (say, a build of main) to run beside
# this one, EXTRA_CLI a third (reported against this one). Runs alternate; medians of BENCH_REPETITIONS (default 3) rounds.
# BENCH_PARTS picks parts (default "small big list h1").
#
#   sudo bench/run_h2.sh [DELAY_MS]     (default 50: a round trip of 100 ms)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
if [ "$(id -u)" != 0 ]; then
  echo "run_h2.sh: skipped, a network namespace needs root" >&2
  exit 0
fi
build=${BUILD_DIR:-build}
reps=${BENCH_REPETITIONS:-3}
delay=${1:-50}
parts=" ${BENCH_PARTS:-small big list h1} "
QUENNET_BENCH_DEPS=1 scripts/install-deps.sh >/dev/null
cli=$PWD/$build/cli/quennet-cli
[ -x "$cli" ] || { echo "build quennet-cli first (cmake --build $build)" >&2; exit 1; }
base_cli=${BASE_CLI:-}

ns=quennet-h2-$$
work=$(mktemp -d)
delay_pid=""
cleanup() {
  [ -n "$delay_pid" ] && kill "$delay_pid" 2>/dev/null || true
  ip netns exec "$ns" sh -c "kill \$(cat $work/nginx.pid 2>/dev/null) 2>/dev/null" || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
: >"$work/rclone.conf"
export RCLONE_CONFIG=$work/rclone.conf
in_ns() { ip netns exec "$ns" "$@"; }

g++ -O2 -std=c++17 bench/netdelay/netdelay.cpp -o "$work/netdelay" -lnetfilter_queue
ip netns add "$ns"
in_ns ip link set lo up
in_ns iptables -t mangle -A OUTPUT -o lo -j NFQUEUE --queue-num 0

mkdir -p "$work/small" "$work/big" "$work/t1000" "$work/dest"
head -c 4096 /dev/urandom >"$work/4k"
for f in $(seq 0 3); do
  mkdir -p "$work/small/s$f"
  for i in $(seq 0 99); do cp "$work/4k" "$work/small/s$f/f$i.bin"; done
done
head -c 4194304 /dev/urandom >"$work/4m"
for i in $(seq 0 19); do cp "$work/4m" "$work/big/f$i.bin"; done
for a in $(seq 0 9); do
  for b in $(seq 0 9); do
    for c in $(seq 0 8); do mkdir -p "$work/t1000/a$a/b$b/c$c"; : >"$work/t1000/a$a/b$b/c$c/f.txt"; done
  done
done

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
tls="ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;"
bench_nginx_conf "$work" "  server {
    listen 127.0.0.1:8080;
    location / { root $work; dav_ext_methods PROPFIND; autoindex on; }
  }
  server {
    listen 127.0.0.1:8443 ssl http2; $tls
    http2_max_concurrent_streams 128;
    location / { root $work; dav_ext_methods PROPFIND; autoindex on; }
  }
  server {
    listen 127.0.0.1:8444 ssl; $tls
    location / { root $work; autoindex on; }
  }"
in_ns nginx -c "$work/nginx.conf" -p "$work"
h2=https://127.0.0.1:8443
h1=https://127.0.0.1:8444
plain=http://127.0.0.1:8080
export QUENNET_CA_BUNDLE=$work/cert.pem

measure_rounds() {  # command lines; prints the median wall seconds of each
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
  awk -v l="$1" -v a="$2" -v b="$3" -v p="$4" 'BEGIN { printf "  %-34s %6.2f s  %-34s %6.2f s  ratio %.2f\n", l, a, p, b, a / b }'
}
bench_curl_config "$work" "$h2" small; bench_curl_config "$work" "$h2" big
sed "s|$h2|$h1|" "$work/big.curl" >"$work/big-h1.curl"
for set in small big; do sed "s|$h2|$plain|" "$work/$set.curl" >"$work/$set-plain.curl"; done
curl_tls="curl --cacert $work/cert.pem -s -f"

ip netns exec "$ns" "$work/netdelay" 0 "$delay" 2>"$work/netdelay.log" &
delay_pid=$!
for _ in $(seq 50); do in_ns $curl_tls -o /dev/null "$h2/small/" && break; sleep 0.1; done
rtt=$(in_ns $curl_tls -o /dev/null -w '%{time_connect}' "$h2/small/")
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(nginx -v 2>&1 | sed 's/.*: //'); $(curl --version | head -1 | cut -d' ' -f1-2); $reps rounds, medians"
echo "delay $delay ms a packet (TCP connect took $rtt s)"

extra_cli=${EXTRA_CLI:-}
ours() {  # label, then the rest of the command line after the program
  local label=$1; shift
  if [ -n "$base_cli" ]; then echo "$base_cli $*"; fi
  if [ -n "$extra_cli" ]; then echo "$extra_cli $*"; fi
  echo "$cli $*"
}
# After measure_rounds: $n results, ours last, EXTRA_CLI before it, BASE_CLI before that.
others() {  # label
  local e=$((n - 2)) b=$((n - 2))
  [ -n "$extra_cli" ] && b=$((n - 3))
  [ -n "$extra_cli" ] && report "$1, EXTRA_CLI" "${t[e]}" "${t[n-1]}" "this build"
  [ -n "$base_cli" ] && report "$1" "${t[n-1]}" "${t[b]}" "BASE_CLI"
  return 0
}
if [[ $parts == *" small "* ]]; then
  mapfile -t lines < <(ours small get "$h2/small/" --to "$work/dest" --parallel 16)
  mapfile -t t < <(measure_rounds "$curl_tls --http2 --parallel --parallel-max 16 -K $work/small.curl" \
    "wget2 -r -np -nH -q --ca-certificate=$work/cert.pem -P $work/dest $h2/small/" "${lines[@]}")
  n=${#t[@]}
  report "get small --parallel 16" "${t[n-1]}" "${t[0]}" "curl --http2 --parallel-max 16"
  report "get small --parallel 16" "${t[n-1]}" "${t[1]}" "wget2 -r (defaults)"
  others "get small --parallel 16"
fi
if [[ $parts == *" small32 "* ]]; then
  # This build alone: --parallel above 16 is new.
  mapfile -t t < <(measure_rounds "$curl_tls --http2 --parallel --parallel-max 16 -K $work/small.curl" \
    "wget2 -r -np -nH -q --ca-certificate=$work/cert.pem -P $work/dest $h2/small/" \
    "$cli get $h2/small/ --to $work/dest --parallel 32" "$cli get $h2/small/ --to $work/dest --parallel 64")
  report "get small --parallel 32" "${t[2]}" "${t[0]}" "curl --http2 --parallel-max 16"
  report "get small --parallel 32" "${t[2]}" "${t[1]}" "wget2 -r (defaults)"
  report "get small --parallel 64" "${t[3]}" "${t[0]}" "curl --http2 --parallel-max 16"
  report "get small --parallel 64" "${t[3]}" "${t[1]}" "wget2 -r (defaults)"
fi
if [[ $parts == *" big "* ]]; then
  mapfile -t lines < <(ours big get "$h2/big/" --to "$work/dest" --parallel 16)
  mapfile -t t < <(measure_rounds "$curl_tls --http2 --parallel --parallel-max 16 -K $work/big.curl" \
    "$curl_tls --http1.1 --parallel --parallel-max 16 -K $work/big-h1.curl" "${lines[@]}")
  n=${#t[@]}
  report "curl h2, one connection" "${t[0]}" "${t[1]}" "curl HTTP/1.1, one connection each"
  report "get big --parallel 16" "${t[n-1]}" "${t[0]}" "curl h2, one connection"
  report "get big --parallel 16" "${t[n-1]}" "${t[1]}" "curl HTTP/1.1, one connection each"
  others "get big --parallel 16"
fi
if [[ $parts == *" list1 "* ]]; then
  mapfile -t lines < <(ours list list "dav://127.0.0.1:8080/t1000/")
  mapfile -t t < <(measure_rounds "rclone lsf -R :webdav: --webdav-url $plain/t1000/" "${lines[@]}")
  n=${#t[@]}
  report "http: list 1,010 folders" "${t[n-1]}" "${t[0]}" "rclone lsf -R"
  others "http: list 1,010 folders"
  mapfile -t lines < <(ours list list "dav://127.0.0.1:8080/t1000/" --folders-at-once 16)
  mapfile -t t < <(measure_rounds "rclone lsf -R --checkers 16 :webdav: --webdav-url $plain/t1000/" "${lines[@]}")
  n=${#t[@]}
  report "http: list, --folders-at-once 16" "${t[n-1]}" "${t[0]}" "rclone lsf -R --checkers 16"
  others "http: list, --folders-at-once 16"
fi
if [[ $parts == *" h1 "* ]]; then
  for set in small big; do
    mapfile -t lines < <(ours "$set" get "$plain/$set/" --to "$work/dest" --parallel 8)
    mapfile -t t < <(measure_rounds "curl -s -f --parallel --parallel-max 8 -K $work/$set-plain.curl" "${lines[@]}")
    n=${#t[@]}
    report "http: get $set --parallel 8" "${t[n-1]}" "${t[0]}" "curl --parallel-max 8"
    others "http: get $set --parallel 8"
  done
fi
if [[ $parts == *" list "* ]]; then
  mapfile -t lines < <(ours list list "davs://127.0.0.1:8443/t1000/")
  mapfile -t t < <(measure_rounds "rclone lsf -R --ca-cert $work/cert.pem :webdav: --webdav-url $h2/t1000/" \
    "rclone lsf -R --checkers 16 --ca-cert $work/cert.pem :webdav: --webdav-url $h2/t1000/" "${lines[@]}")
  n=${#t[@]}
  report "list 1,010 folders (h2)" "${t[n-1]}" "${t[0]}" "rclone lsf -R"
  report "list 1,010 folders (h2)" "${t[n-1]}" "${t[1]}" "rclone lsf -R --checkers 16"
  others "list 1,010 folders (h2)"
fi
if [[ $parts == *" listhtml "* ]]; then
  mapfile -t lines < <(ours listhtml list "$h2/t1000/")
  mapfile -t t < <(measure_rounds "rclone lsf -R --ca-cert $work/cert.pem :http: --http-url $h2/t1000/" "${lines[@]}")
  n=${#t[@]}
  report "list 1,010 folders, index pages (h2)" "${t[n-1]}" "${t[0]}" "rclone lsf -R (http)"
  others "list 1,010 folders, index pages (h2)"
fi
