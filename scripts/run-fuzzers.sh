#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build over its seed corpus for the given number of seconds each.
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${2:-60}
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
ran=0
for target in "$build_dir"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work=$(mktemp -d)
    cp -r "$root/fuzz/corpus/${name#fuzz_}/." "$work/" 2>/dev/null || true
    echo "fuzzing $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build_dir/fuzz/$name-" "$work" 2>&1 | tail -n 15
    rm -rf "$work"
    ran=$((ran + 1))
done
echo "fuzzed $ran targets"
