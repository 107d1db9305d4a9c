#!/usr/bin/env bash
# Installs the node servers of package.json (versions pinned by
# package-lock.json) into DEST/node_modules, for tests/support/WebServers.cpp.
# Run by the build (tests/CMakeLists.txt); writes DEST/installed.stamp once
# they are there. When npm is missing or fails, says why in DEST/install.log
# and exits 0: the tests of these servers then fail with that log, the rest
# of the build goes on.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: install.sh DEST}
mkdir -p "$dest"
rm -f "$dest/installed.stamp"
cp "$here/package.json" "$here/package-lock.json" "$dest/"
log="$dest/install.log"
if ! command -v npm >/dev/null; then
  echo "npm is not installed (scripts/install-deps.sh installs nodejs and npm)" >"$log"
elif ! (cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >"$log" 2>&1; then
  :
else
  touch "$dest/installed.stamp"
  exit 0
fi
echo "warning: the npm test servers were not installed, see $log:" >&2
cat "$log" >&2
exit 0
