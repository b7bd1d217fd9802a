#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds a client against it twice: through the CMake
# package and through pkg-config. Used by the test suite.
set -euo pipefail
build_dir=$1
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" > "$work/install.log"
libdir=$(dirname "$(find "$work/prefix" -name 'libQenSubmission.so' | head -n 1)")

cmake -S "$source_dir/tests/install" -B "$work/cmake-client" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log"
cmake --build "$work/cmake-client" > "$work/build.log"
LD_LIBRARY_PATH="$libdir" "$work/cmake-client/client"
# The C example, built against the installed C interface, runs (and, given nothing to do, says so).
c_client_says() { # program: its usage complaint, exit status 2
    local status=0
    LD_LIBRARY_PATH="$libdir" "$1" > /dev/null 2> "$work/c-client.log" || status=$?
    [ "$status" -eq 2 ] && grep -q "give --server URL or --engine" "$work/c-client.log"
}
c_client_says "$work/cmake-client/c_client" || { echo "the C client of the CMake package failed" >&2; exit 1; }

export PKG_CONFIG_PATH="$libdir/pkgconfig"
c++ -std=c++17 "$source_dir/tests/install/main.cpp" $(pkg-config --cflags --libs QenSubmission) -o "$work/pc-client"
LD_LIBRARY_PATH="$libdir" "$work/pc-client"
cc -std=c99 "$source_dir/examples/send_detection.c" $(pkg-config --cflags --libs QenSubmission) -o "$work/pc-c-client"
c_client_says "$work/pc-c-client" || { echo "the C client of pkg-config failed" >&2; exit 1; }
echo "installed SDK links through the CMake package and pkg-config"
