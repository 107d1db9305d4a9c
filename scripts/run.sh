#!/usr/bin/env bash
# The main job: installs what is needed, builds, serves the bundled sample
# share on 127.0.0.1 (slowed down so that progress can be watched) and starts
# Quennet pointed at it, with the sample folder address filled in. Without a
# display it runs the terminal front end instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --run
# A new build leaves the tests out (scripts/test.sh builds them), so their
# packages are not needed; an existing build keeps its own choice.
tests=(-DQUENNET_TESTS=OFF)
[ -f build/CMakeCache.txt ] && tests=()
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target quennet quennet-cli quennet-share-server

rate=${QUENNET_DEMO_RATE:-200000}
port=${QUENNET_DEMO_PORT:-8765}
log=$(mktemp)
build/tools/quennet-share-server --root res/sample-share --port "$port" --rate "$rate" >"$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q '^resid: ' "$log" && break; kill -0 $server 2>/dev/null || break; sleep 0.1; done
if ! grep -q '^resid: ' "$log"; then
  # The port is taken: let the server pick a free one.
  build/tools/quennet-share-server --root res/sample-share --port 0 --rate "$rate" >"$log" 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q '^resid: ' "$log" && break; sleep 0.1; done
fi
base=$(sed -n 's/^base address: //p' "$log")
# The top folder's page there; Quennet opens it with --service "$base".
folder="$base/redir?resid=$(sed -n 's/^resid: //p' "$log")"
echo "sample share served at $base ($rate bytes/s per transfer)"
echo "its top folder, opened with --service $base: $folder"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/app/quennet --service "$base" --resid "$folder"
else
  echo "No display: running the terminal front end instead (quennet-cli)."
  build/cli/quennet-cli --service "$base" get "$folder" "$@"
fi
