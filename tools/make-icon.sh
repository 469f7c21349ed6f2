#!/bin/sh
# Draws Kelmora's icon, a sheet of 3 x 3 coloured cells with the last one
# left grey as an empty cell, at each size the executable carries, and
# writes them as 32-bit images into src/kelmora.ico. Needs ImageMagick.
set -eu
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

colours="#e53935 #fb8c00 #fdd835 #43a047 #00acc1 #1e88e5 #5e35b1 #d81b60 #808080"
images=""
for size in 22 32 48 64 128; do
    margin=$(( size / 16 ))
    gap=$(( (size + 20) / 32 ))
    # the cells fill what the frame's border and the gaps leave
    border=$(( margin + (size + 15) / 16 ))
    cell=$(( (size - 2 * border - 2 * gap) / 3 ))
    start=$(( (size - 3 * cell - 2 * gap) / 2 ))
    radius=$(( size / 8 ))
    draw="fill #263238 roundrectangle $margin,$margin $(( size - 1 - margin )),$(( size - 1 - margin )) $radius,$radius"
    index=0
    for colour in $colours; do
        x=$(( start + (index % 3) * (cell + gap) ))
        y=$(( start + (index / 3) * (cell + gap) ))
        draw="$draw fill $colour rectangle $x,$y $(( x + cell - 1 )),$(( y + cell - 1 ))"
        index=$(( index + 1 ))
    done
    convert -size "${size}x${size}" xc:none -draw "$draw" -strip "PNG32:$work/icon-$size.png"
    images="$images $work/icon-$size.png"
done
# shellcheck disable=SC2086 # the list of file names is meant to split
convert $images -strip src/kelmora.ico
echo "wrote src/kelmora.ico"
