#!/usr/bin/env bash
# Sets up the machine, builds the programs, writes a built-in sample clip (generated
# pictures and a stereo sound track) and encodes it into sample/sample.RoQ with sound.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target cinequant cq-make-sample-avi
mkdir -p sample
build/tools/cq-make-sample-avi sample/sample.avi --width 320 --height 240 --frames 90
rm -f sample/sample.cbc
build/encoder/cinequant sample/sample.avi </dev/null
ls -l sample/sample.RoQ
