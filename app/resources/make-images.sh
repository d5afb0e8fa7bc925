#!/usr/bin/env bash
# Draws the windows' images with ImageMagick into $1 (the "images" folder of the embedded pages).
# Sizes and sprite offsets are the ones the style sheets expect.
set -euo pipefail
out=$1
font=${2:-/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf}
mkdir -p "$out/dropdown" "$out/scroll-identity"
# No time chunks, so a rebuild gives the same bytes.
png() {
  local args=("$@") target=${!#}
  unset 'args[-1]'
  convert "${args[@]}" -strip -define png:exclude-chunk=date,time,tIME "$target"
}

# Logo, 192 x 68: a red sheet with a folded corner, and the product name.
png -size 192x68 xc:none \
  -fill '#d6372b' -draw 'polygon 4,8 34,8 46,20 46,60 4,60' \
  -fill '#f08a80' -draw 'polygon 34,8 46,20 34,20' \
  -fill white -font "$font" -pointsize 24 -draw 'text 13,45 "V"' \
  -fill '#525253' -pointsize 22 -draw 'text 56,34 "PDF Vexlo"' \
  -fill '#3b77b4' -pointsize 12 -draw 'text 57,52 "Removal Tool"' \
  "PNG32:$out/vexlo-logo.png"

# Window buttons, 21 x 66: normal at 0, hover at 22, pressed at 45, each 21 x 21.
sprite() {  # name, glyph drawing (for a 21 x 21 cell at y offset)
  local name=$1 glyph=$2 draw=()
  local -a tops=(0 22 45) backs=(none '#e8e8e8' '#c8c8c8')
  for i in 0 1 2; do
    local t=${tops[$i]}
    draw+=(-fill "${backs[$i]}" -stroke none -draw "rectangle 0,$t 20,$((t + 20))")
    draw+=(-fill none -stroke '#6d6d6e' -strokewidth 1.6 -draw "$(printf "$glyph" $((t)) $((t)) $((t)) $((t)))")
  done
  png -size 21x66 xc:none "${draw[@]}" "PNG32:$out/$name"
}
sprite close-btn.png 'translate 0,%d line 6,6 14,14 line 14,6 6,14'
sprite minimize-btn.png 'translate 0,%d line 6,14 14,14'

# Warning sign, 67 x 67.
png -size 67x67 xc:none \
  -fill '#f3b229' -stroke '#d89d2b' -strokewidth 2 -draw 'polygon 33,4 63,60 3,60' \
  -fill '#525253' -stroke none -draw 'rectangle 31,22 35,44' -draw 'circle 33,51 33,54' \
  "PNG32:$out/atention.png"

# Magnifier, 16 x 16.
png -size 16x16 xc:none -fill none -stroke '#525253' -strokewidth 2 \
  -draw 'circle 6,6 6,11' -draw 'line 10,10 14,14' "PNG32:$out/magnifier.png"

# Arrows of the drop-down select, 7 x 7.
arrow() { png -size 7x7 xc:none -fill "$2" -stroke none -draw 'polygon 0,2 6,2 3,5' "PNG32:$out/dropdown/$1"; }
arrow combo-arrows-down-normal.png '#666666'
arrow combo-arrows-down-hover.png '#3b77b4'
arrow arrow-normal.png '#666666'
arrow arrow-hover.png '#3b77b4'
png -size 14x22 xc:none -fill '#666666' -draw 'polygon 3,9 10,9 6,13' "PNG32:$out/dropdown/dropdown.png"

# Scroll-bar track and slider, 8 x 17, stretched by their borders.
png -size 8x17 xc:'#f2f2f2' -fill none -stroke '#e0e0e0' -draw 'rectangle 0,0 7,16' "PNG32:$out/scroll-identity/sb-scroll-back.png"
png -size 8x17 xc:none -fill '#c1c1c1' -stroke '#b0b0b0' -draw 'roundrectangle 0,0 7,16 2,2' "PNG32:$out/scroll-identity/sb-v-scroll-bg.png"
png -size 8x17 xc:none -fill '#8f8f8f' -stroke '#7a7a7a' -draw 'roundrectangle 0,0 7,16 2,2' "PNG32:$out/scroll-identity/sb-v-scroll-bg-press.png"
