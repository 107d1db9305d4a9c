#!/usr/bin/env bash
# Builds the markup benchmarks (Release, own build dir) and prints:
#  1. parse speed in MB/s of the document's UTF-8 size, for every parser, on
#     the 1 MiB and 64 MiB listing documents (Google Benchmark, warm heap);
#  2. the allocations of our 64 MiB parse and the index's bytes per element;
#  3. instructions per UTF-8 byte of one parse of the 1 MiB document, for
#     every parser (callgrind, counting the parse call alone), and the top
#     functions of our parse;
#  4. LoadFile of the 1 MiB document from a UTF-8 and a UTF-16LE file, against
#     pugixml load_file and libxml2 xmlReadFile: instructions per UTF-8 byte
#     (callgrind), and the 64 MiB load's speed (Google Benchmark);
#  5. shapes: LoadFile against pugixml load_file on five document shapes
#     (listing, real-file mix, nested 200 deep, attribute-heavy, entity-heavy)
#     in instructions per UTF-8 byte (callgrind), our UTF-8 conversion alone
#     on the listing and a multilingual file, and the peak memory of loading
#     each shape at 64 MiB as a multiple of the file's size;
#  6. the hostile inputs at n and 2n and the ratio of their times, then the
#     ratio of their instruction counts (callgrind: unlike time on a shared
#     machine, these do not move with cache sizes and neighbours).
#
#   bench/run_markup.sh [parse|allocs|callgrind|load|shapes|hostile|hostile-instr]...   (default: all)
#
# Environment: BENCH_MIN_TIME (seconds a benchmark runs, default 0.5),
# BENCH_REPETITIONS (default 3; the median is reported), BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

phases=("$@")
[ ${#phases[@]} -eq 0 ] && phases=(parse allocs callgrind load shapes hostile hostile-instr)
min_time=${BENCH_MIN_TIME:-0.5}
repetitions=${BENCH_REPETITIONS:-3}
build=${BUILD_DIR:-build-bench}
out="$build/results"

QUENNET_BENCH_DEPS=1 scripts/install-deps.sh

# -g only adds line tables for callgrind_annotate; the code is the Release code.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
  -DQUENNET_BENCH=ON -DQUENNET_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target markup_parse markup_hostile markup_driver markup_allocs markup_load
mkdir -p "$out"

# Repetitions run in random order, so that a neighbour's burst on the shared
# cores does not fall on one parser's runs alone.
bench_args=(--benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions"
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
  --benchmark_format=console)

run_parse() {
  echo "== parse speed (Google Benchmark, CPU time, median of $repetitions)"
  "$build/bench/markup_parse" "${bench_args[@]}" --benchmark_out="$out/parse.json" --benchmark_out_format=json
  python3 - "$out/parse.json" <<'PY'
import json, sys
rows, sizes = {}, set()
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name, size = b["run_name"].split("/")
    size = int(size.split(":")[1])
    sizes.add(size)
    rows.setdefault(name[3:], {})[size] = (b["bytes_per_second"] / 1e6, b["cpu_time"])
sizes = sorted(sizes)
order = ["Quennet_SetText", "Quennet_Reparse", "Pugixml_InPlace", "Pugixml_Buffer", "Pugixml_Utf16",
         "Tinyxml2", "Libxml2"]
print()
print("%-20s" % "parser" + "".join("%22s" % ("%d MiB: MB/s (ms)" % s) for s in sizes))
for name, by_size in sorted(rows.items(), key=lambda r: order.index(r[0]) if r[0] in order else len(order)):
    cells = "".join("%22s" % ("%.0f (%.2f)" % by_size[s] if s in by_size else "-") for s in sizes)
    print("%-20s%s" % (name, cells))
print("(MB = 10^6 bytes of the document's UTF-8 text)")
PY
}

run_allocs() {
  echo
  echo "== allocations of our parse (64 MiB document)"
  "$build/bench/markup_allocs" 64
}

run_callgrind() {
  echo
  echo "== instructions per UTF-8 byte (callgrind, parse call only, 1 MiB document)"
  local table="$out/callgrind.txt"
  : >"$table"
  for parser in quennet quennet-reparse pugixml pugixml-buffer pugixml-utf16 tinyxml2 libxml2 none; do
    local file="$out/callgrind.$parser"
    local line
    line=$(valgrind --tool=callgrind --toggle-collect=quennet_bench_measured --callgrind-out-file="$file" \
      "$build/bench/markup_driver" "$parser" 1 2>/dev/null)
    local bytes=${line##*utf8_bytes=}
    bytes=${bytes%% *}
    local instructions
    instructions=$(awk '/^totals:/ {print $2}' "$file")
    echo "$parser $instructions $bytes" >>"$table"
  done
  python3 - "$table" <<'PY'
import sys
print()
print("%-16s %14s %12s %10s" % ("parser", "instructions", "UTF-8 bytes", "instr/B"))
for line in open(sys.argv[1]):
    parser, instructions, size = line.split()
    print("%-16s %14s %12s %10.1f" % (parser, instructions, size, int(instructions) / int(size)))
PY
  echo
  echo "-- top functions of our parse (SetText, 1 MiB):"
  callgrind_annotate "$out/callgrind.quennet" 2>/dev/null | sed -n '/file:function/,$p' | sed -n '3,12p' |
    sed -E 's/ \[[^]]*\]$//'
}

run_hostile() {
  echo
  echo "== hostile inputs: time for n and 2n (CPU time, median of $repetitions)"
  "$build/bench/markup_hostile" "${bench_args[@]}" --benchmark_out="$out/hostile.json" --benchmark_out_format=json
  python3 - "$out/hostile.json" <<'PY'
import json, sys
cases = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name, n = b["run_name"].split("/")
    cases.setdefault(name, []).append((int(n), b["cpu_time"]))
print()
order = ["NestedUnclosed", "NestedThenLoneEnds", "NestedClosedByOutermost", "LessThans", "RandomUnits",
         "RandomMarkup"]
print("%-26s %10s %12s %10s %12s %8s" % ("case", "n", "t(n) ms", "2n", "t(2n) ms", "ratio"))
for name, runs in sorted(cases.items(), key=lambda c: order.index(c[0]) if c[0] in order else len(order)):
    runs.sort()
    (n1, t1), (n2, t2) = runs[0], runs[-1]
    print("%-26s %10d %12.2f %10d %12.2f %8.2f" % (name, n1, t1, n2, t2, t2 / t1))
print("(near-linear: about 2; quadratic: about 4)")
PY
}

run_hostile_instructions() {
  echo
  echo "== hostile inputs: instructions for n and 2n (callgrind, our parse call only)"
  local table="$out/hostile-callgrind.txt"
  : >"$table"
  local name n
  for case_size in NestedUnclosed:500000 NestedThenLoneEnds:500000 NestedClosedByOutermost:500000 \
    LessThans:33554432 RandomUnits:500000 RandomMarkup:500000; do
    name=${case_size%%:*} n=${case_size##*:}
    for size in "$n" $((2 * n)); do
      valgrind --tool=callgrind --toggle-collect=quennet_bench_measured \
        --callgrind-out-file="$out/callgrind.hostile.$name.$size" \
        "$build/bench/markup_driver" hostile "$name" "$size" >/dev/null 2>&1
      echo "$name $size $(awk '/^totals:/ {print $2}' "$out/callgrind.hostile.$name.$size")" >>"$table"
    done
  done
  python3 - "$table" <<'PY'
import sys
cases = {}
for line in open(sys.argv[1]):
    name, n, instructions = line.split()
    cases.setdefault(name, []).append((int(n), int(instructions)))
print()
print("%-26s %10s %14s %10s %14s %8s" % ("case", "n", "instr(n)", "2n", "instr(2n)", "ratio"))
for name, runs in cases.items():
    (n1, i1), (n2, i2) = sorted(runs)
    print("%-26s %10d %14d %10d %14d %8.2f" % (name, n1, i1, n2, i2, i2 / i1))
PY
}

run_load() {
  echo "== LoadFile: instructions per UTF-8 byte of the 1 MiB document (callgrind)"
  local files="$out/load-files"
  mkdir -p "$files"
  "$build/bench/markup_load" write 1 "$files" >/dev/null
  local utf8_bytes
  utf8_bytes=$(stat -c %s "$files/listing-1.xml")
  printf '\n%-10s %14s %14s\n' "loader" "UTF-8 file" "UTF-16LE file"
  for loader in quennet pugixml libxml2; do
    local cells=""
    for file in listing-1.xml listing-1-utf16.xml; do
      valgrind --tool=callgrind --toggle-collect=quennet_bench_load_measured \
        --callgrind-out-file="$out/callgrind.load.$loader.$file" \
        "$build/bench/markup_load" once "$loader" "$files/$file" >/dev/null 2>&1
      local total
      total=$(awk '/^totals:/ {print $2}' "$out/callgrind.load.$loader.$file")
      cells+=$(awk -v t="$total" -v b="$utf8_bytes" 'BEGIN { printf " %14.1f", t / b }')
    done
    printf '%-10s%s\n' "$loader" "$cells"
  done
  echo
  echo "== LoadFile speed (Google Benchmark, CPU time, median of $repetitions)"
  "$build/bench/markup_load" "${bench_args[@]}"
}

# Instructions of one `markup_load once LOADER FILE`, counting the load call alone.
load_instructions() {
  local tag=$1 loader=$2 file=$3
  valgrind --tool=callgrind --toggle-collect=quennet_bench_load_measured \
    --callgrind-out-file="$out/callgrind.shape.$tag.$loader" \
    "$build/bench/markup_load" once "$loader" "$file" >/dev/null 2>&1
  awk '/^totals:/ {print $2}' "$out/callgrind.shape.$tag.$loader"
}

# Peak resident memory (kB) of one `markup_load once LOADER FILE`.
load_peak_kb() {
  /usr/bin/time -f %M "$build/bench/markup_load" once "$1" "$2" 2>&1 >/dev/null | tail -1
}

run_shapes() {
  echo
  echo "== shapes: LoadFile against pugixml load_file, instructions per UTF-8 byte (callgrind)"
  local files="$out/shape-files"
  mkdir -p "$files"
  local shape kib bytes ours pugi
  printf '\n%-13s %10s %10s %10s %8s\n' "shape" "UTF-8 B" "quennet" "pugixml" "ratio"
  for shape_size in listing:1024 mix:2355 nested:1024 attributes:1024 entities:1024 multilingual:0; do
    shape=${shape_size%%:*} kib=${shape_size##*:}
    "$build/bench/markup_load" shape "$shape" "$kib" "$files/$shape.xml" >/dev/null
    bytes=$(stat -c %s "$files/$shape.xml")
    ours=$(load_instructions "$shape" quennet "$files/$shape.xml")
    pugi=$(load_instructions "$shape" pugixml "$files/$shape.xml")
    awk -v s="$shape" -v b="$bytes" -v q="$ours" -v p="$pugi" \
      'BEGIN { printf "%-13s %10d %10.1f %10.1f %8.2f\n", s, b, q / b, p / b, q / p }'
  done
  echo
  echo "-- our UTF-8 to UTF-16 conversion alone, as LoadFile converts (instructions per UTF-8 byte)"
  for shape in listing multilingual; do
    bytes=$(stat -c %s "$files/$shape.xml")
    ours=$(load_instructions "$shape" utf8 "$files/$shape.xml")
    awk -v s="$shape" -v b="$bytes" -v q="$ours" 'BEGIN { printf "%-13s %10.1f\n", s, q / b }'
  done
  echo
  echo "-- peak memory loading 64 MiB (VmHWM over an idle run, as a multiple of the file size)"
  printf '\n%-13s %12s %10s %10s\n' "shape" "UTF-8 B" "quennet" "pugixml"
  for shape in listing mix nested attributes entities; do
    local file="$files/$shape-64.xml"
    "$build/bench/markup_load" shape "$shape" 65536 "$file" >/dev/null
    bytes=$(stat -c %s "$file")
    local idle q p
    idle=$(load_peak_kb none "$file")
    q=$(load_peak_kb quennet "$file")
    p=$(load_peak_kb pugixml "$file")
    awk -v s="$shape" -v b="$bytes" -v i="$idle" -v q="$q" -v p="$p" \
      'BEGIN { printf "%-13s %12d %9.2fx %9.2fx\n", s, b, (q - i) * 1024 / b, (p - i) * 1024 / b }'
    rm -f "$file"
  done
}

for phase in "${phases[@]}"; do
  case "$phase" in
    parse) run_parse ;;
    allocs) run_allocs ;;
    callgrind) run_callgrind ;;
    load) run_load ;;
    shapes) run_shapes ;;
    hostile) run_hostile ;;
    hostile-instr) run_hostile_instructions ;;
    *) echo "unknown phase: $phase" >&2; exit 2 ;;
  esac
done
