#!/usr/bin/env bash
# Draws the controls' own pictures with ImageMagick: the header band's logo (GIF 152) and its
# activity animation (GIF 153), the program icon (128) and the device-list icons (131 to 144).
# The results are kept in the tree; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p gif icons
font=/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf
navy='rgb(0,36,126)'
amber='rgb(255,199,59)'

# Logo: the word mark on a transparent ground, one frame.
convert -size 92x30 xc:none \
    -fill "$amber" -draw 'roundrectangle 0,5 19,24 4,4' \
    -fill white -draw 'polygon 5,9 10,20 15,9 12,9 10,14 8,9' \
    -font "$font" -pointsize 20 -fill "$navy" -annotate +24+22 'vdiag' \
    -background none -transparent none gif/152.gif

# Activity: five dots, one after the other drawn full; each frame is undone before the next
# (disposal 3), so the band under the picture shows through between the dots.
frames=()
for i in 0 1 2 3 4; do
    f="$(mktemp --suffix=.gif)"
    args=(-size 70x12 xc:none)
    for d in 0 1 2 3 4; do
        x=$((d * 14 + 6))
        if [ "$d" -eq "$i" ]; then
            args+=(-fill "$navy" -draw "circle $x,6 $((x + 5)),6")
        else
            args+=(-fill 'rgb(175,191,210)' -draw "circle $x,6 $((x + 3)),6")
        fi
    done
    convert "${args[@]}" "$f"
    frames+=("$f")
done
convert -delay 20 -dispose Previous -loop 0 "${frames[@]}" gif/153.gif
rm -f "${frames[@]}"

# Icons, 32 x 32 on a transparent ground.
icon() { # icon <id> <draw arguments...>
    local id="$1"
    shift
    convert -size 32x32 xc:none "$@" "icons/$id.png"
}
device=(-fill 'rgb(102,103,106)' -draw 'roundrectangle 4,8 27,25 3,3'
        -fill 'rgb(224,232,239)' -draw 'rectangle 8,12 23,17')
icon 128 -fill "$navy" -draw 'roundrectangle 1,1 30,30 6,6' \
    -fill white -draw 'polygon 8,8 16,25 24,8 20,8 16,17 12,8'
icon 131 # no mark: nothing drawn
icon 132 -stroke 'rgb(67,199,0)' -strokewidth 4 -fill none -draw 'polyline 6,17 13,24 26,8'
icon 133 -stroke "$navy" -strokewidth 4 -fill none -draw 'polyline 6,17 13,24 26,8'
icon 134 "${device[@]}"
icon 135 "${device[@]}" -stroke "$navy" -strokewidth 2 -draw 'line 16,25 16,31'
icon 136 "${device[@]}" -fill "$amber" -draw 'circle 22,22 25,22'
icon 137 "${device[@]}" -fill "$navy" -draw 'rectangle 8,20 12,22'
icon 138 "${device[@]}" -fill 'rgb(67,199,0)' -draw 'rectangle 8,20 12,22'
icon 139 "${device[@]}" -fill 'rgb(255,57,50)' -draw 'rectangle 8,20 12,22'
icon 140 -fill 'rgb(67,199,0)' -draw 'circle 16,16 16,5'
icon 141 -fill "$amber" -draw 'circle 16,16 16,5'
icon 142 -fill 'rgb(255,57,50)' -draw 'circle 16,16 16,5'
icon 143 -fill 'rgb(102,103,106)' -draw 'roundrectangle 6,10 25,24 2,2' \
    -draw 'rectangle 25,14 28,20' -fill 'rgb(67,199,0)' -draw 'rectangle 9,13 18,21'
icon 144 -fill 'rgb(102,103,106)' -draw 'roundrectangle 9,4 22,18 3,3' \
    -draw 'rectangle 11,0 13,4' -draw 'rectangle 18,0 20,4' -draw 'rectangle 14,18 17,30'
