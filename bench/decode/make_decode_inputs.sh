#!/usr/bin/env bash
# Writes the decoding benchmark's inputs into the folder $1: a 3000 x 2000
# photo-like JPEG, and the A4 text page of the fax benchmark as bilevel LZW,
# in strips of about 8 KB (26 rows of 310 bytes) and in one strip.
set -euo pipefail
out=${1:?folder}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
convert -size 3000x2000 plasma:fractal -quality 90 "$out/photo.jpg"
bash "$here/../fax/make_fax_pages.sh" "$out"
tiffcp -c lzw -r 26 "$out/page_g4.tif" "$out/page_lzw.tif"
tiffcp -c lzw -r 1000000 "$out/page_g4.tif" "$out/page_lzw_single.tif"
