#!/usr/bin/env bash
# Regenerates the packaging icons and the raw 32x32 RGBA window icon from one drawing.
# The results are committed; run this only to change the artwork.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
convert=/usr/bin/convert

draw() {  # size, output
  local s=$1 r=$(( $1 / 5 )) w=$(( $1 / 8 ))
  local x0=$(( s * 3 / 8 )) x1=$(( s * 3 / 8 + w )) y0=$(( s / 5 )) y1=$(( s * 4 / 5 ))
  local x2=$(( s * 11 / 16 ))
  "$convert" -size "${s}x${s}" xc:none \
    -fill '#1f2937' -draw "roundrectangle 0,0 $(( s - 1 )),$(( s - 1 )) $r,$r" \
    -fill '#60a5fa' -draw "rectangle $x0,$y0 $x1,$y1" -draw "rectangle $x0,$(( y1 - w )) $x2,$y1" \
    -strip -define png:color-type=6 "PNG32:$2"
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
for s in 16 48 64 512; do draw "$s" "$tmp/$s.png"; done
"$convert" "$tmp/16.png" 32x32.png "$tmp/48.png" 128x128@2x.png icon.ico
"$convert" 32x32.png -depth 8 RGBA:32x32.rgba

# icns: "icns", total length, then (type, length, PNG) entries, lengths big-endian.
be32() {
  local n=$1
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((n >> 24 & 255)) $((n >> 16 & 255)) \
    $((n >> 8 & 255)) $((n & 255)))"
}
{
  for entry in "ic11:32x32.png" "ic12:$tmp/64.png" "ic07:128x128.png" "ic08:128x128@2x.png" \
               "ic09:$tmp/512.png"; do
    type=${entry%%:*} file=${entry#*:}
    printf '%s' "$type"
    be32 $(( $(stat -c %s "$file") + 8 ))
    cat "$file"
  done
} > "$tmp/body"
{ printf 'icns'; be32 $(( $(stat -c %s "$tmp/body") + 8 )); cat "$tmp/body"; } > icon.icns
