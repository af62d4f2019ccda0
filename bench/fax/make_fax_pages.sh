#!/usr/bin/env bash
# Writes the benchmark's pages into the folder $1: an A4 text page at 300 dpi
# (75 lines of 9 words) as Group 4, as ImageMagick's Fax (Group 3 1-D with
# fill) and as Group 3 2-D made by tiffcp.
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
  -density 300 -units PixelsPerInch -monochrome -compress Group4 -write "$out/page_g4.tif" \
  -compress Fax "$out/page_g3.tif"
tiffcp -c g3:2d "$out/page_g4.tif" "$out/page_g3_2d.tif"
