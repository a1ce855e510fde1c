#!/usr/bin/env bash
# The demo's news: three slide images drawn now (ImageMagick) and the feed that names them, as a
# content server serves them to the window's slider.
# Usage: demo_slides.sh FOLDER BASE_URL
#   writes FOLDER/slides (the feed) and FOLDER/images/*.png; BASE_URL is where FOLDER is served.
set -euo pipefail

FOLDER=${1:?usage: demo_slides.sh FOLDER BASE_URL}
BASE=${2:?usage: demo_slides.sh FOLDER BASE_URL}
mkdir -p "$FOLDER/images"

# DejaVu comes with the window's own fonts; without it ImageMagick takes its default.
FONT=()
if convert -list font 2>/dev/null | grep -q 'Font: DejaVu-Sans-Bold$'; then
    FONT=(-font DejaVu-Sans-Bold)
fi

# slide NAME GRADIENT WORD DRAW...: an 845 x 240 picture, the slider's size; its lowest 62 rows
# lie under the caption strip, so the word stays in the upper part.
slide() {
    local name=$1 gradient=$2 word=$3
    shift 3
    convert -size 845x240 "gradient:$gradient" -fill '#ffffff38' "$@" "${FONT[@]}" \
        -pointsize 54 -fill '#fff4d6' -annotate +40+100 "$word" \
        -alpha off -depth 8 "$FOLDER/images/$name.png"
}
slide hutan '#1d4e3a-#7fb069' 'MUSIM BARU' \
    -draw 'circle 720,70 790,70' -draw 'circle 640,150 670,150'
slide turnamen '#5a1e2b-#d9734e' 'TURNAMEN' \
    -draw 'polygon 560,170 660,20 760,170' -draw 'polygon 690,170 760,60 830,170'
slide versi '#1e2f5a-#5fa8d3' 'VERSI 1.4.0' \
    -draw 'rectangle 600,30 820,50' -draw 'rectangle 640,80 820,100' -draw 'rectangle 680,130 820,150'

cat >"$FOLDER/slides" <<FEED
{
  "slides": [
    {
      "title": "Musim baru: Hutan Utara",
      "text": "Peta baru, musuh baru dan hadiah mingguan menunggu di hutan utara.",
      "image": "${BASE}images/hutan.png"
    },
    {
      "title": "Turnamen akhir pekan",
      "text": "Daftarkan timmu sebelum Jumat malam; juara membawa pulang pedang legendaris.",
      "image": "${BASE}images/turnamen.png"
    },
    {
      "title": "Versi 1.4.0 sudah tiba",
      "text": "Peta dimuat lebih cepat, suara baru, dan banyak perbaikan kecil.",
      "image": "${BASE}images/versi.png"
    }
  ]
}
FEED
