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

export PKG_CONFIG_PATH="$libdir/pkgconfig"
c++ -std=c++17 "$source_dir/tests/install/main.cpp" $(pkg-config --cflags --libs QenSubmission) -o "$work/pc-client"
LD_LIBRARY_PATH="$libdir" "$work/pc-client"
echo "installed SDK links through the CMake package and pkg-config"
