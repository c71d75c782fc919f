#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Duplicate files against fdupes and jdupes on one warm tree: the same groups, and the wall time
# as ratios, in one run; and how many bytes Duskmap read of the bytes of its candidate files.
# Usage: bench/duplicates.sh [FOLDER] [RUNS]
#   FOLDER  default: a generated tree of 10,000 files (bench/make_duplicate_tree.py), a tenth
#           of them duplicated and one folder copied whole
#   RUNS    rounds, default 3; each round runs every tool once, in turn. Medians are shown.
# Every file of one byte or more takes part (--duplicatesmin=1; fdupes -n and jdupes leave
# empty files out too), symbolic links are not followed by any of them. DUSKMAP_BUILD=DIR uses
# the duskmap of a Release build already made in DIR instead of configuring build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh bench
build=${DUSKMAP_BUILD:-build-bench}
if [ -z "${DUSKMAP_BUILD:-}" ]; then
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUSKMAP_BENCH=ON \
        -DDUSKMAP_TESTS=OFF -DDUSKMAP_GUI=OFF >/dev/null
fi
cmake --build "$build" --target duskmap >/dev/null

tree="${1:-${TMPDIR:-/tmp}/duskmap-bench-duplicates}"
runs="${2:-3}"
if [ ! -d "$tree" ]; then
    echo "Making $tree (10,000 files)..." >&2
    python3 bench/make_duplicate_tree.py "$tree"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=("duskmap --duplicates" "fdupes -r -n" "jdupes -r")
command_of() {
    case "$1" in
        0) echo "$build/duskmap --duplicates=$work/dups.csv --duplicatesmin=1 $tree" ;;
        1) echo "fdupes -r -n $tree" ;;
        2) echo "jdupes -r -q $tree" ;;
    esac
}
outputs=("$work/dups.csv" "$work/fdupes.txt" "$work/jdupes.txt")

# Warm the cache, and keep each tool's groups.
for tool in 0 1 2; do
    # shellcheck disable=SC2046
    $(command_of "$tool") >"$work/out$tool" 2>/dev/null || true
done
cp "$work/out1" "$work/fdupes.txt"
cp "$work/out2" "$work/jdupes.txt"

for ((round = 1; round <= runs; ++round)); do
    for tool in 0 1 2; do
        # shellcheck disable=SC2046
        /usr/bin/time -o "$work/time" -f "%e %U %S %M" $(command_of "$tool") >/dev/null 2>&1 || true
        echo "$tool $(tail -1 "$work/time")" >>"$work/results"
    done
done

# Bytes read, from the debug log of one more run.
XDG_CONFIG_HOME="$work/config" $build/duskmap --debug=1 --duplicates="$work/dups.csv" \
    --duplicatesmin=1 "$tree" >/dev/null 2>&1
read_line=$(grep -h "Duplicates:" "$work"/config/Duskmap3/DebugLogs/*.log | tail -1)

python3 - "$work" "$runs" "$tree" "$read_line" "${names[@]}" <<'PY'
import csv, statistics, sys
work, runs, tree, read_line = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
names = sys.argv[5:]

def blocks(path):
    groups, current = set(), []
    for line in open(path, encoding="utf-8", errors="surrogateescape"):
        line = line.rstrip("\n")
        if line:
            current.append(line)
        elif current:
            groups.add(frozenset(current)); current = []
    if current:
        groups.add(frozenset(current))
    return groups

ours = {}
with open(f"{work}/dups.csv", encoding="utf-8-sig", newline="") as f:
    for row in list(csv.reader(f))[1:]:
        ours.setdefault(row[0], set()).add(row[3])
ours = {frozenset(g) for g in ours.values()}
peers = {"fdupes": blocks(f"{work}/fdupes.txt"), "jdupes": blocks(f"{work}/jdupes.txt")}
files = sum(len(g) for g in ours)
print(f"Tree: {tree}")
print(f"Groups: duskmap {len(ours)} ({files} files)", end="")
for name, groups in peers.items():
    print(f", {name} {len(groups)}: {'same groups' if groups == ours else 'DIFFERENT groups'}", end="")
print()

times = {}
for line in open(f"{work}/results"):
    tool, wall, user, system, kb = line.split()
    times.setdefault(int(tool), []).append((float(wall), float(user), float(system), int(kb)))
base = statistics.median(t[0] for t in times[0])
print(f"\nWarm runs, median of {runs}:")
print(f"{'tool':24} {'wall s':>8} {'user s':>8} {'sys s':>8} {'peak MB':>8} {'x duskmap':>10}")
for tool, rows in sorted(times.items()):
    wall = statistics.median(r[0] for r in rows)
    user = statistics.median(r[1] for r in rows)
    system = statistics.median(r[2] for r in rows)
    peak = statistics.median(r[3] for r in rows) / 1024
    print(f"{names[tool]:24} {wall:8.2f} {user:8.2f} {system:8.2f} {peak:8.1f} {wall / base if base else 0:10.2f}")

# "Duplicates: G groups, N candidate files of C bytes, R bytes read"
words = read_line.replace(",", "").split()
try:
    candidates = int(words[words.index("candidate") - 1])
    candidate_bytes = int(words[words.index("bytes") - 1])
    read = int(words[words.index("read") - 2])
    print(f"\nRead {read:,} bytes of {candidate_bytes:,} bytes in {candidates:,} candidate files "
          f"({100 * read / candidate_bytes:.1f} %)")
except (ValueError, ZeroDivisionError):
    print("\nNo byte counts in the debug log:", read_line)
PY
