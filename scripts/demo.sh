#!/usr/bin/env bash
# The main job: qensub builds a sample submission, prints it, writes it and rebuilds it.
set -euo pipefail
build_dir=${1:-build/default}
out_dir="$build_dir/demo"
mkdir -p "$out_dir"
"$build_dir/tools/qensub" demo "$out_dir/submission.bplist"
