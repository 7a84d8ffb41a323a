#!/usr/bin/env bash
# Installs what the project needs from Debian, builds it, and then either starts
# the game (run), runs every test (test), or builds the libFuzzer targets with
# clang into build-fuzz (fuzz).
#   ./setup.sh run | test | fuzz
set -euo pipefail
cd "$(dirname "$0")"

mode="${1:-}"
if [[ "$mode" != run && "$mode" != test && "$mode" != fuzz ]]; then
    echo "usage: $0 run|test|fuzz" >&2
    exit 2
fi

packages=(
    cmake make g++ pkg-config
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libjpeg62-turbo-dev libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core zlib1g-dev
    libmp3lame-dev libmpg123-dev libenet-dev
    sox  # the wave buffer tests make their WAV files with it
)
# Fuzzing: clang and its libFuzzer and sanitizer runtimes.
if [[ "$mode" == fuzz ]]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y --no-install-recommends "${missing[@]}"
    else
        echo "Some Debian packages are missing. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
fi

if [[ "$mode" == fuzz ]]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
    cmake --build build-fuzz -j "$(nproc)"
    echo "Fuzz targets in build-fuzz/fuzz/, e.g. build-fuzz/fuzz/xmodel_fuzz -max_len=8192" >&2
    exit 0
fi

build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

if [[ "$mode" == test ]]; then
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
else
    # Without a display the game says so in one line and ends with status 2.
    exec "$build/bin/velmora"
fi
