#!/usr/bin/env bash
# Draws assets/quorbit.ico: a blue rounded square with a white ring and a
# tail (a "Q"), at the sizes Windows asks for.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none \
    -fill '#0f172a' -draw 'roundrectangle 8,8 248,248 48,48' \
    -fill none -stroke '#3b82f6' -strokewidth 28 -draw 'circle 128,120 128,52' \
    -stroke '#f1f5f9' -strokewidth 26 -draw 'line 150,150 206,210' \
    "$tmp/256.png"
for s in 16 24 32 48 64 128; do convert "$tmp/256.png" -resize ${s}x${s} "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/128.png "$tmp"/256.png \
    "$root/assets/quorbit.ico"
