#!/bin/sh
# Redraws the demo deck's pictures (ImageMagick 6 `convert`, Noto Sans CJK JP).
# The PNG files are committed; run this only to change them.
set -eu
cd "$(dirname "$0")/images"
F=Noto-Sans-CJK-JP
FB=Noto-Sans-CJK-JP-Bold
png() { convert "$@" -strip +dither -colors 32 "PNG8:$out"; }

# Era timeline; the blank box is era A.
timeline() {
    hi=$1
    label=$2
    set --
    x=10
    for era in 縄文 弥生 古墳 飛鳥 "$label" 平安 鎌倉; do
        if [ "$era" = "$label" ]; then fill=$hi; else fill='#e8eef8'; fi
        set -- "$@" -fill "$fill" -stroke '#34495e' -draw "roundrectangle $x,50 $((x + 70)),110 8,8"
        set -- "$@" -stroke none -fill '#2c3e50' -draw "text $((x + 14)),92 '$era'"
        if [ $x -lt 460 ]; then
            set -- "$@" -stroke '#34495e' -draw "line $((x + 72)),80 $((x + 86)),80"
        fi
        x=$((x + 88))
    done
    convert -size 640x150 xc:white -font $F -pointsize 22 -strokewidth 2 "$@" \
        -font $FB -pointsize 18 -fill '#2c3e50' -stroke none -draw "text 10,30 '時代の流れ（古い順）'" \
        -strip +dither -colors 32 "PNG8:$out"
}
out=jidai_q.png timeline '#fff3b0' 'Ａ'
out=jidai_a.png timeline '#ffd27f' '奈良'

# Shogunate offices around the regent.
out=kamakura_a.png png -size 560x330 xc:white -font $F -pointsize 22 -strokewidth 2 \
    -fill '#e8eef8' -stroke '#34495e' -draw 'roundrectangle 220,15 340,65 8,8' \
    -fill '#ffd27f' -draw 'roundrectangle 220,105 340,155 8,8' \
    -fill '#e8eef8' -draw 'roundrectangle 30,215 150,265 8,8' \
    -draw 'roundrectangle 220,215 340,265 8,8' -draw 'roundrectangle 410,215 530,265 8,8' \
    -draw 'line 280,65 280,105' -draw 'line 280,155 280,190' -draw 'line 90,190 470,190' \
    -draw 'line 90,190 90,215' -draw 'line 280,190 280,215' -draw 'line 470,190 470,215' \
    -stroke none -fill '#2c3e50' \
    -draw "text 258,50 '将軍'" -draw "text 258,140 '執権'" -draw "text 68,250 '侍所'" \
    -draw "text 258,250 '政所'" -draw "text 436,250 '問注所'" \
    -pointsize 16 -draw "text 350,135 '北条氏が代々つとめる'" \
    -draw "text 40,295 '御家人の統率'" -draw "text 235,295 '政務・財政'" -draw "text 430,295 '裁判'"

# Series circuit: 6 V across 10 ohm and 20 ohm.
circuit() {
    convert -size 480x300 xc:white -font $F -pointsize 22 -strokewidth 3 -fill none -stroke '#34495e' \
        -draw 'line 60,60 140,60' -draw 'line 220,60 280,60' -draw 'line 360,60 420,60' \
        -draw 'line 420,60 420,240' -draw 'line 420,240 260,240' -draw 'line 220,240 60,240' \
        -draw 'line 60,240 60,60' \
        -fill '#fdebd0' -draw 'rectangle 140,45 220,75' -draw 'rectangle 280,45 360,75' \
        -stroke '#34495e' -strokewidth 4 -draw 'line 220,215 220,265' -strokewidth 8 \
        -draw 'line 240,225 240,255' -strokewidth 3 -draw 'line 240,240 260,240' \
        -stroke none -fill '#2c3e50' -draw "text 155,35 '10Ω'" -draw "text 295,35 '20Ω'" \
        -draw "text 210,295 '6V'" -pointsize 16 -draw "text 205,205 '＋'" -draw "text 246,205 '－'" \
        "$@" -strip +dither -colors 32 "PNG8:$out"
}
out=kairo_q.png circuit -pointsize 40 -fill '#c0392b' -draw "text 225,165 'I = ?'"
out=kairo_a.png circuit -pointsize 20 -fill '#c0392b' \
    -draw "text 110,130 'R = 10Ω + 20Ω = 30Ω'" -draw "text 110,170 'I = 6V ÷ 30Ω = 0.2A'"

# Photosynthesis in a leaf.
out=kougousei_a.png png -size 600x260 xc:white -font $F -pointsize 20 -strokewidth 2 \
    -fill '#c8f0c0' -stroke '#2e7d32' -draw 'ellipse 300,140 110,70 0,360' \
    -draw 'line 200,140 400,140' -fill none -stroke '#f39c12' -strokewidth 3 \
    -draw 'line 300,10 300,60' -draw 'line 250,20 270,65' -draw 'line 350,20 330,65' \
    -stroke '#34495e' -draw 'line 130,110 185,125' -draw 'line 130,175 185,160' \
    -draw 'line 415,125 470,110' -draw 'line 415,160 470,175' \
    -stroke none -fill '#34495e' -draw 'polygon 188,126 174,114 170,127' -draw 'polygon 188,159 170,158 174,171' \
    -draw 'polygon 473,109 455,107 459,120' -draw 'polygon 473,176 459,165 455,178' \
    -stroke none -fill '#2c3e50' -draw "text 20,110 '二酸化炭素'" -draw "text 60,185 '水'" \
    -draw "text 480,110 'デンプン'" -draw "text 480,185 '酸素'" -draw "text 315,40 '光'" \
    -draw "text 255,130 '葉緑体'" -pointsize 16 -draw "text 230,240 '（葉の細胞で行われる）'"

# Sun, earth and moon in one line.
eclipse() {
    moon=$1
    shift
    convert -size 560x200 xc:white -font $F -pointsize 20 -stroke none \
        -fill '#f7c948' -draw 'circle 80,100 80,30' -fill '#fff3b0' -draw 'polygon 150,70 330,85 330,115 150,130' \
        -fill '#3d7dd8' -draw 'circle 330,100 330,70' -fill '#555555' -draw 'polygon 360,88 520,95 520,105 360,112' \
        -fill "$moon" -draw 'circle 470,100 470,85' \
        -fill '#2c3e50' -draw "text 55,190 '太陽'" -draw "text 310,190 '地球'" -draw "text 460,190 '月'" \
        "$@" -strip +dither -colors 32 "PNG8:$out"
}
out=gesshoku_q.png eclipse '#d9d9d9'
out=gesshoku_a.png eclipse '#a0522d' -fill '#c0392b' -draw "text 395,40 '地球の影に入る'"
