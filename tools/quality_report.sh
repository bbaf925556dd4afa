#!/usr/bin/env bash
# Quality report: makes natural-looking clips (pictures drawn with ImageMagick,
# filmed by ffmpeg with pans, a zoom, cuts and fades), encodes each with cinequant
# at every quality level and budget, plays every file back with ffmpeg (decoding
# only) and prints bytes, RGB PSNR, SSIM (ffmpeg's ssim filter) and encode time.
#
#   tools/quality_report.sh [BUILD_DIR] [WORK_DIR]
#
# Environment: LEVELS (default "0 1 2"), SCALES (budget multipliers, default "1 4"),
# THREADS (cinequant -threads, default 2), FRAMES (per clip, default 90).
# Every encode starts with a cold cache (-forceregen -nevercache). Times are of a
# shared machine unless it is quiet: compare the cpu column as well.
set -euo pipefail

BUILD=${1:-build}
WORK=${2:-/tmp/cq_quality_report}
LEVELS=${LEVELS:-"0 1 2"}
SCALES=${SCALES:-"1 4"}
THREADS=${THREADS:-2}
FRAMES=${FRAMES:-90}
CINEQUANT=$(realpath "$BUILD/encoder/cinequant")
MEASURE=$(realpath "$BUILD/tools/cq-roq-measure")
mkdir -p "$WORK"
cd "$WORK"
FF="ffmpeg -v error -nostdin -y"

# ---- pictures ----
if [ ! -f A.png ]; then
    # A landscape: sky, a fractal ground, two houses, a sun, a title; softened like
    # a lens, with light grain.
    convert -size 1600x560 gradient:'#6f9fd8-#eef3f8' sky.png
    convert -seed 11 -size 1600x640 plasma:fractal -modulate 90,45 -blur 0x2 \
        \( -size 1600x640 gradient:'#5a7a3a-#2e3a1c' \) -compose softlight -composite ground.png
    convert sky.png ground.png -append \
        -fill '#8a3b2a' -draw 'polygon 200,700 420,560 640,700' -fill '#d8cdb0' -draw 'rectangle 230,700 610,900' \
        -fill '#3a3a48' -draw 'rectangle 300,760 360,840' -draw 'rectangle 470,760 530,840' \
        -fill '#5a5f6a' -draw 'polygon 900,720 1100,600 1300,720' -fill '#b8b8a8' -draw 'rectangle 930,720 1270,960' \
        -fill '#20242a' -draw 'rectangle 1080,820 1130,960' -fill '#f0e090' -draw 'circle 1400,160 1460,160' \
        -fill '#ffffff' -stroke '#303030' -font DejaVu-Serif -pointsize 72 -annotate +120+180 'Harbour 1897' \
        -stroke none -blur 0x0.8 -attenuate 0.25 +noise Gaussian A.png
fi
if [ ! -f B.png ]; then
    # A painted texture: a muted fractal swirled, two discs and a caption.
    convert -seed 23 -size 1600x1200 plasma:fractal -blur 0x3 -modulate 100,55 -swirl 120 \
        -fill '#c04030' -draw 'circle 500,400 620,420' -fill '#204080' -draw 'circle 1100,800 1250,820' \
        -fill '#f8f8f0' -font DejaVu-Sans -pointsize 48 -annotate +700+1100 'Chapter two: the crossing' \
        -blur 0x0.7 -attenuate 0.2 +noise Gaussian B.png
fi

# ---- clips: uncompressed 24-bit AVI ----
third=$((FRAMES / 3))
raw="-c:v rawvideo -pix_fmt bgr24"
# film CLIP PICTURE FILTER: CLIP.avi, FRAMES frames of PICTURE through the video
# filter, unless it is there already.
film() {
    [ -f "$1.avi" ] || $FF -loop 1 -framerate 30 -i "$2" -vf "$3,format=bgr24" -frames:v "$FRAMES" $raw "$1.avi"
}
film pan512 A.png "crop=1024:512:x='40+n*5':y='420+n*2',scale=512:256:flags=bicubic"
# The same landscape panned at 512x256 by whole pixels (2 across, 1 down a frame),
# where motion copies can be exact; the pan above moves 2.5 pixels a frame, which no
# whole-pixel copy matches.
film pan512i A.png "crop=1024:512:x='40+n*4':y='420+n*2',scale=512:256:flags=bicubic"
film zoom640 B.png "zoompan=z='1+0.004*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=640x480:fps=30"
[ -f cuts640.avi ] || $FF -loop 1 -framerate 30 -i A.png -loop 1 -framerate 30 -i B.png -filter_complex \
    "[0]crop=1280:960:x='n*8':y='100+n*3',scale=640:480,trim=end_frame=$third,setpts=PTS-STARTPTS[a];
     [1]crop=1280:960:x='300-n*4':y='200',scale=640:480,trim=end_frame=$third,setpts=PTS-STARTPTS,fade=in:0:12[b];
     [0]crop=1280:960:x='200':y='150+n*4',scale=640:480,trim=end_frame=$third,setpts=PTS-STARTPTS,fade=out:$((third - 12)):12[c];
     [a][b][c]concat=n=3,format=bgr24" -frames:v "$FRAMES" $raw cuts640.avi
film pan640 A.png "crop=1280:960:x='n*6':y='120+n*2',scale=640:480:flags=bicubic"
# The painted texture panned at 640x480 by 2.5 pixels a frame across, coming to
# rest (after frame 64 across, 70 down): a still picture after motion.
film rest640 B.png "crop=1280:960:x='min(n*5,320)':y='min(100+n*2,240)',scale=640:480:flags=bicubic"
# The landscape at 512x256, zooming slowly out from a third of the way in.
film zoomout512 A.png "zoompan=z='1.3-0.003*on':x='iw/3':y='ih/3':d=1:s=512x256:fps=30"

# seconds: wall clock of the encode (the sound stage skipped); cpu: user time of all its threads.
printf '%-10s %5s %5s %10s %8s %8s %8s %8s %7s\n' clip level scale bytes psnr ssim seconds cpu fps
for clip in pan512 pan512i zoomout512 pan640 zoom640 cuts640 rest640; do
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$clip.avi")
    w=${size%x*}
    h=${size#*x}
    [ -f "$clip.rgb" ] || $FF -i "$clip.avi" -f rawvideo -pix_fmt rgb24 "$clip.rgb"
    for scale in $SCALES; do
        for level in $LEVELS; do
            name="${clip}_q${level}_x${scale}"
            cp "$clip.avi" "$name.avi"
            times=$( { /usr/bin/time -f '%e %U' "$CINEQUANT" -nomux -forceregen -nevercache -threads "$THREADS" \
                -quality "$level" -io10k $((600 * scale)) -po10k $((200 * scale)) "$name.avi" \
                </dev/null >/dev/null; } 2>&1 | tail -1)
            seconds=${times% *}
            cpu=${times#* }
            bytes=$(stat -c %s "$name.RoQ")
            # The decoder reports the file's end as an error; the pictures are all there.
            ffmpeg -v fatal -nostdin -y -i "$name.RoQ" -f rawvideo -pix_fmt yuvj444p "$name.yuv"
            psnr=$("$MEASURE" "$name.yuv" "$clip.rgb" "$w" "$h" "$name.shown.rgb" | awk '{print $4}')
            ssim=$($FF -f rawvideo -pix_fmt rgb24 -s "${w}x${h}" -i "$name.shown.rgb" \
                -f rawvideo -pix_fmt rgb24 -s "${w}x${h}" -i "$clip.rgb" -lavfi ssim -f null - -v info 2>&1 |
                sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1)
            fps=$(echo "scale=1; $FRAMES / $seconds" | bc)
            printf '%-10s %5s %5s %10s %8s %8s %8.2f %8.2f %7s\n' "$clip" "$level" "x$scale" "$bytes" "$psnr" "$ssim" \
                "$seconds" "$cpu" "$fps"
            rm -f "$name.avi" "$name.yuv" "$name.shown.rgb" "$name.wav"
        done
    done
done
