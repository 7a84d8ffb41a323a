#!/usr/bin/env bash
# The soak: six headless game processes on 127.0.0.1 race one-lap races in a
# row while members are killed or leave (tests/e2e/soak.cpp says what it
# checks). About 100 s a race; not part of the test suite.
#   tools/soak.sh [SEED] [RACES]      defaults: 13 20
# The figures (a line a race, then the memory) go to build/soak/report.txt,
# the whole output to build/soak/log.txt, each game's own log to the folder
# the run names at its end.
set -euo pipefail
cd "$(dirname "$0")/.."

seed="${1:-13}"
races="${2:-20}"
build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target e2e_soak velmora velmora_data

out="$PWD/$build/soak"
mkdir -p "$out"
cd "$out"
VELMORA_SOAK_SEED="$seed" VELMORA_SOAK_RACES="$races" VELMORA_SOAK_REPORT="$out/report.txt" \
    "$out/../tests/e2e/e2e_soak" 2>&1 | tee "$out/log.txt"
