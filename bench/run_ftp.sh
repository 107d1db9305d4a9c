#!/usr/bin/env bash
# FTP folders from proftpd (MLSD) on 127.0.0.1, anonymous: quennet-cli against
# rclone with an FTP remote and lftp's mirror.
#  - listing a tree of 100 folders of 10 files: quennet-cli list, rclone lsf -R
#    (its defaults: 8 checkers), lftp -e 'find' (one connection);
#  - downloading 2,000 files of 4 KiB in 20 folders: quennet-cli get (its
#    default --parallel 2, and 4: the most connections it opens to one FTP
#    server), rclone copy (its defaults: 4 transfers, 8 checkers), lftp
#    mirror (one file at a time, and --parallel=4).
# Each tool runs once a round, the rounds interleaved; prints the median wall
# time of BENCH_REPETITIONS (default 3) rounds.
#
#   bench/run_ftp.sh    (needs a build in build/, or BUILD_DIR; proftpd, rclone, lftp)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build=${BUILD_DIR:-build}
reps=${BENCH_REPETITIONS:-3}
cli=$PWD/$build/cli/quennet-cli
[ -x "$cli" ] || { echo "build quennet-cli first (cmake --build $build)" >&2; exit 1; }
for tool in proftpd rclone lftp; do
  command -v "$tool" >/dev/null || { echo "run_ftp.sh: $tool is missing (scripts/install-deps.sh, QUENNET_BENCH_DEPS=1)" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
pro_pid=""
cleanup() {
  [ -n "$pro_pid" ] && kill "$pro_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The trees, readable by nobody (proftpd's anonymous user).
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
for f in range(100):
    d = os.path.join(work, "tree", "f%03d" % f)
    os.makedirs(d)
    for i in range(10):
        with open(os.path.join(d, "n%02d.txt" % i), "wb") as out:
            out.write(b"x" * 100)
for f in range(20):
    d = os.path.join(work, "files", "d%02d" % f)
    os.makedirs(d)
    for i in range(100):
        with open(os.path.join(d, "f%03d.bin" % i), "wb") as out:
            out.write(os.urandom(4096))
PY
chmod -R a+rX "$work"

port=$(bench_free_port)
cat > "$work/proftpd.conf" <<CONF
ServerName "bench"
ServerType standalone
Port $port
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
PidFile $work/proftpd.pid
ScoreboardFile $work/scoreboard
DelayTable none
WtmpLog off
TransferLog none
SystemLog $work/system.log
UseReverseDNS off
RequireValidShell off
UseFtpUsers off
User nobody
Group nogroup
MaxInstances 100
<Anonymous $work>
  User nobody
  Group nogroup
  UserAlias anonymous nobody
</Anonymous>
CONF
proftpd -n -q -c "$work/proftpd.conf" &
pro_pid=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  sleep 0.1
done
url=ftp://127.0.0.1:$port
remote=":ftp,host=127.0.0.1,port=$port,user=anonymous,pass=$(rclone obscure anonymous):"

declare -A times
run() {  # NAME COMMAND...
  local name=$1; shift
  rm -rf "$work/out"
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/run.log" 2>&1 || { echo "$name failed:"; cat "$work/run.log"; exit 1; }
  end=$(date +%s.%N)
  times[$name]+="$(echo "$end - $start" | bc) "
}
check() {  # what a download run must have fetched: 2,000 files
  local n
  n=$(find "$work/out" -type f -name '*.bin' | wc -l)
  [ "$n" = 2000 ] || { echo "a download run fetched $n files, not 2000"; exit 1; }
}

names=(list_quennet list_rclone list_lftp get_quennet_2 get_quennet_4 get_rclone get_lftp_1 get_lftp_4)
for _ in $(seq "$reps"); do
  run list_quennet "$cli" list "$url/tree/"
  run list_rclone rclone lsf -R "$remote/tree"
  run list_lftp lftp -e 'find; quit' "$url/tree/"
  run get_quennet_2 "$cli" get "$url/files/" --to "$work/out" -q; check
  run get_quennet_4 "$cli" get "$url/files/" --to "$work/out" -q --parallel 4; check
  run get_rclone rclone copy "$remote/files" "$work/out"; check
  run get_lftp_1 lftp -e "mirror /files $work/out; quit" "$url"; check
  run get_lftp_4 lftp -e "mirror --parallel=4 /files $work/out; quit" "$url"; check
done
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  printf '%-16s %s s\n' "$name" "$(printf '%s\n' ${times[$name]} | bench_median)"
done
