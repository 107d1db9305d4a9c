#!/usr/bin/env bash
# Listing a bucket over a distance: which is faster, one flat listing of the
# whole tree (no delimiter: pages of 1,000 keys, each asked for after the one
# before, as its continuation token comes with it) or the walk's listing of
# each folder (delimiter '/', up to 8 folders at once)? s3rver (the test's
# npm server, build/tests/npm-servers) and every client run in a network
# namespace whose loopback holds each packet for DELAY ms (bench/netdelay/,
# as bench/run_latency.sh does it): DELAY 10 is a 20 ms round trip. Trees:
# 100 folders of one key, and 100 folders of 100 keys (10,000 keys).
#  - quennet-cli list s3://BUCKET/ (on AWS_ENDPOINT_URL_S3): the flat listing's
#    first page, kept where it holds the whole tree, else folder by folder;
#  - the flat listing's pages in sequence, by curl (its requests only: no
#    parsing beyond the token), a lower bound for the flat way;
#  - the same walk, but folder by folder with curl one at a time, for scale.
# Prints the median wall time of BENCH_REPETITIONS (default 3) rounds.
#
#   sudo bench/run_buckets.sh [DELAY_MS...]    (needs a build in build/, or BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
if [ "$(id -u)" != 0 ]; then
  echo "run_buckets.sh: skipped, a network namespace needs root" >&2
  exit 0
fi
build=${BUILD_DIR:-build}
reps=${BENCH_REPETITIONS:-3}
delays=("$@"); [ ${#delays[@]} -gt 0 ] || delays=(10)
cli=$PWD/$build/cli/quennet-cli
s3rver=$PWD/$build/tests/npm-servers/node_modules/s3rver/bin/s3rver.js
[ -x "$cli" ] || { echo "build quennet-cli first (cmake --build $build)" >&2; exit 1; }
[ -f "$s3rver" ] || { echo "build the npm test servers first (cmake --build $build --target npm_test_servers)" >&2; exit 1; }

ns=quennet-buckets-$$
work=$(mktemp -d)
delay_pid=""
s3_pid=""
cleanup() {
  [ -n "$delay_pid" ] && kill "$delay_pid" 2>/dev/null || true
  [ -n "$s3_pid" ] && kill "$s3_pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
in_ns() { ip netns exec "$ns" "$@"; }

g++ -O2 -std=c++17 bench/netdelay/netdelay.cpp -o "$work/netdelay" -lnetfilter_queue
ip netns add "$ns"
in_ns ip link set lo up
in_ns iptables -t mangle -A OUTPUT -o lo -j NFQUEUE --queue-num 0

# Without delay while the buckets are filled: the queue drops what nobody reads.
ip netns exec "$ns" "$work/netdelay" 0 0 2>"$work/netdelay.log" &
delay_pid=$!
port=9000
endpoint=http://127.0.0.1:$port
mkdir -p "$work/data"
# Its continuation tokens need OpenSSL's legacy provider.
ip netns exec "$ns" env NODE_OPTIONS=--openssl-legacy-provider node "$s3rver" --directory "$work/data" \
  --address 127.0.0.1 --port $port --configure-bucket small --configure-bucket wide >"$work/s3rver.log" 2>&1 &
s3_pid=$!
for _ in $(seq 100); do in_ns curl -fs -o /dev/null "$endpoint/small/" && break; sleep 0.1; done
: >"$work/small.put"; : >"$work/wide.put"
head -c 100 /dev/urandom >"$work/key"
for f in $(seq -w 0 99); do
  printf 'url = "%s/small/f%s/k.txt"\nupload-file = "%s/key"\n' "$endpoint" "$f" "$work" >>"$work/small.put"
  for k in $(seq -w 0 99); do
    printf 'url = "%s/wide/f%s/k%s.txt"\nupload-file = "%s/key"\n' "$endpoint" "$f" "$k" "$work" >>"$work/wide.put"
  done
done
in_ns curl -s -f --parallel --parallel-max 16 -K "$work/small.put" -o /dev/null >/dev/null 2>&1
in_ns curl -s -f --parallel --parallel-max 16 -K "$work/wide.put" -o /dev/null >/dev/null 2>&1

# The flat listing: every page, each asked for with the token of the one before.
cat >"$work/flat.sh" <<EOF
#!/usr/bin/env bash
set -euo pipefail
token=""
keys=0
while :; do
  page=\$(curl -s -f "$endpoint/\$1/?list-type=2&encoding-type=url\${token:+&continuation-token=\$token}")
  keys=\$((keys + \$(grep -o '<Key>' <<<"\$page" | wc -l)))
  # Tokens are base64: '+', '/' and '=' escaped.
  token=\$(sed -n 's|.*<NextContinuationToken>\([^<]*\)</NextContinuationToken>.*|\1|p' <<<"\$page" |
    sed 's/+/%2B/g; s|/|%2F|g; s/=/%3D/g')
  [ -n "\$token" ] || break
done
echo "\$keys keys"
EOF
# Folder by folder, one at a time: the root, then each of its prefixes.
cat >"$work/folders.sh" <<EOF
#!/usr/bin/env bash
set -euo pipefail
root=\$(curl -s -f "$endpoint/\$1/?list-type=2&delimiter=%2F&encoding-type=url")
for p in \$(grep -o '<Prefix>[^<]*/</Prefix>' <<<"\$root" | sed 's|<Prefix>\(.*\)</Prefix>|\1|'); do
  curl -s -f -o /dev/null "$endpoint/\$1/?list-type=2&delimiter=%2F&encoding-type=url&prefix=\$p"
done
EOF
chmod +x "$work/flat.sh" "$work/folders.sh"

measure_rounds() {
  local k i
  for i in $(seq "$reps"); do
    for k in $(seq $#); do
      # shellcheck disable=SC2086
      ip netns exec "$ns" env AWS_ENDPOINT_URL_S3="$endpoint" /usr/bin/time -o "$work/time.$k.$i" -f '%e' \
        ${!k} >"$work/out.$k" 2>"$work/stderr" || { echo "failed: ${!k}" >&2; cat "$work/stderr" >&2; exit 1; }
    done
  done
  for k in $(seq $#); do
    for i in $(seq "$reps"); do tail -1 "$work/time.$k.$i"; done | bench_median
  done
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); node $(node --version); s3rver 3.7.1; $reps rounds, medians"
for delay in "${delays[@]}"; do
  [ -n "$delay_pid" ] && { kill "$delay_pid"; wait "$delay_pid" 2>/dev/null || true; }
  ip netns exec "$ns" "$work/netdelay" 0 "$delay" 2>"$work/netdelay.log" &
  delay_pid=$!
  sleep 0.5
  rtt=$(in_ns curl -s -o /dev/null -w '%{time_connect}' "$endpoint/small/?max-keys=0")
  echo "delay $delay ms a packet (TCP connect took $rtt s)"
  for bucket in small wide; do
    mapfile -t t < <(measure_rounds "$cli list s3://$bucket/" "$work/flat.sh $bucket" "$work/folders.sh $bucket")
    rows=$(in_ns env AWS_ENDPOINT_URL_S3="$endpoint" "$cli" list "s3://$bucket/" | wc -l)
    printf '  %-6s %5d keys: quennet-cli list %6.2f s  flat pages in sequence (curl) %6.2f s  folders one at a time (curl) %6.2f s\n' \
      "$bucket" "$rows" "${t[0]}" "${t[1]}" "${t[2]}"
  done
done
