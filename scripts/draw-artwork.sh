#!/usr/bin/env bash
# Draws the program's artwork with ImageMagick: the window icon and the
# picture of a smart meter. Run it from the project root to redraw assets/.
set -euo pipefail
out=${1:-assets}
mkdir -p "$out"
font=$(fc-match -f '%{file}' 'Liberation Sans:bold' 2>/dev/null || true)
mono=$(fc-match -f '%{file}' 'Liberation Mono:bold' 2>/dev/null || true)

# The picture: a meter housing with its display, status light, buttons and
# the P1 port, on a soft background. 282 x 372, shown at half size.
convert -size 282x372 gradient:'#eef3f8'-'#c9d6e3' \
  -fill '#00000022' -draw 'roundrectangle 40,30 252,352 22,22' \
  -fill '#f7f7f2' -stroke '#8a9099' -strokewidth 3 -draw 'roundrectangle 32,22 244,344 22,22' \
  -fill '#e4e6e1' -stroke '#a0a6ad' -strokewidth 2 -draw 'roundrectangle 50,40 226,96 10,10' \
  -stroke none -fill '#2d3a4a' -font "$font" -pointsize 19 -annotate +68+76 'SMART METER' \
  -fill '#1d2a24' -stroke '#5b6470' -strokewidth 2 -draw 'roundrectangle 50,112 226,178 8,8' \
  -stroke none -fill '#9ff0a8' -font "$mono" -pointsize 26 -annotate +60+154 '01234.567' \
  -fill '#9ff0a8' -font "$font" -pointsize 11 -annotate +190+170 'kWh' \
  -fill '#6fbf78' -draw 'rectangle 60,162 74,166' -draw 'rectangle 80,162 94,166' \
  -fill '#d62f2f' -stroke '#7a1c1c' -strokewidth 1 -draw 'circle 66,206 73,206' \
  -stroke none -fill '#4a5260' -font "$font" -pointsize 11 -annotate +80+210 '1000 imp/kWh' \
  -fill '#d9dcd6' -stroke '#8a9099' -strokewidth 2 -draw 'circle 190,206 204,206' \
  -fill '#3a7bd5' -stroke '#1f4f91' -strokewidth 2 -draw 'roundrectangle 58,236 218,300 8,8' \
  -stroke none -fill '#ffffff' -font "$font" -pointsize 15 -annotate +72+262 'P1 port' \
  -fill '#1b1b1b' -draw 'roundrectangle 150,248 204,288 5,5' \
  -fill '#d4b13c' -draw 'rectangle 158,276 162,286' -draw 'rectangle 168,276 172,286' \
                  -draw 'rectangle 178,276 182,286' -draw 'rectangle 188,276 192,286' \
  -fill '#ffffff' -font "$font" -pointsize 10 -annotate +72+286 'RJ12  115200' \
  -fill '#8a9099' -draw 'circle 60,326 64,326' -draw 'circle 216,326 220,326' \
  -quality 92 "$out/Kestrum.jpg"

# The window icon: the same meter, small and bold.
convert -size 64x64 xc:none \
  -fill '#f7f7f2' -stroke '#4a5260' -strokewidth 3 -draw 'roundrectangle 8,3 56,61 9,9' \
  -fill '#1d2a24' -stroke none -draw 'roundrectangle 14,12 50,30 3,3' \
  -fill '#9ff0a8' -draw 'rectangle 18,19 22,23' -draw 'rectangle 25,19 29,23' \
                  -draw 'rectangle 32,19 36,23' -draw 'rectangle 39,19 46,23' \
  -fill '#d62f2f' -draw 'circle 20,40 24,40' \
  -fill '#3a7bd5' -draw 'roundrectangle 30,36 50,54 3,3' \
  -fill '#1b1b1b' -draw 'rectangle 34,42 46,50' \
  "$out/slimme-meter-3.png"
echo "drew $out/Kestrum.jpg and $out/slimme-meter-3.png"
