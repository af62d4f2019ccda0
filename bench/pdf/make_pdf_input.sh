#!/usr/bin/env bash
# Writes the benchmark's input into the folder $1: an A4 text page at 300 dpi
# (75 lines of 9 words) as Group 4 by ImageMagick, and hundred.tif, 100
# copies of it as one file by tiffcp.
set -euo pipefail
out=${1:?folder}
mkdir -p "$out"
words=(setup archive codec strip page fax group value image)
text=""
for ((line = 0; line < 75; ++line)); do
  row=""
  for ((w = 0; w < 9; ++w)); do row+="${words[(line * 7 + w * 5) % 9]}$((line * 9 + w)) "; done
  text+="$row"$'\n'
done
convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 36 -fill black -annotate +120+150 "$text" \
  -density 300 -units PixelsPerInch -monochrome -compress Group4 "$out/page.tif"
pages=()
for ((i = 0; i < 100; ++i)); do pages+=("$out/page.tif"); done
tiffcp -c g4 "${pages[@]}" "$out/hundred.tif"
