#!/usr/bin/env bash
# Regenerates the reference decodes the image-loader tests compare against:
# each third-party test image as raw 8-bit RGBA, top row first, by ImageMagick
# (Debian's imagemagick: /usr/bin/convert). -auto-orient: ImageMagick 6 only
# notes a TGA's bottom-up row order instead of turning the rows.
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/fixtures/reference
mkdir -p "$out"
for f in tests/testdata/images/* tests/testdata/x/*.tga; do
    /usr/bin/convert "$f" -auto-orient -depth 8 "rgba:$out/$(basename "$f").rgba"
done
