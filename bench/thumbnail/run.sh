#!/usr/bin/env bash
# Thumbnails of large JPEGs: the image library against vipsthumbnail and
# ImageMagick on the same files, in the same run. $1 is the release build folder.
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
count=${THUMBNAIL_BENCH_FILES:-6}
rounds=${THUMBNAIL_BENCH_ROUNDS:-3}
# The real ImageMagick, not a wrapper that may stand earlier on the PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# Photograph-like 6000x4000 pictures: smooth colour fields of three sizes
# with grain on top, saved as JPEG of camera quality.
vips perlin "$work/r.v" 6000 4000 --cell-size 400 --uchar --seed 1
vips perlin "$work/g.v" 6000 4000 --cell-size 150 --uchar --seed 2
vips perlin "$work/b.v" 6000 4000 --cell-size 700 --uchar --seed 3
vips gaussnoise "$work/grain.v" 6000 4000 --sigma 12 --mean 0
vips bandjoin "$work/r.v $work/g.v $work/b.v" "$work/rgb.v"
vips add "$work/rgb.v" "$work/grain.v" "$work/sum.v"
vips cast "$work/sum.v" "$work/base.v" uchar
rm -f "$work"/[rgb].v "$work/grain.v" "$work/rgb.v" "$work/sum.v"
for i in $(seq 1 "$count"); do
  case $((i % 3)) in
    0) vips copy "$work/base.v" "$work/v.v" ;;
    1) vips flip "$work/base.v" "$work/v.v" horizontal ;;
    2) vips flip "$work/base.v" "$work/v.v" vertical ;;
  esac
  vips copy "$work/v.v" "$work/in/photo$i.jpg[Q=$((86 + i % 6))]" --interpretation srgb
done
rm -f "$work"/*.v
echo "inputs: $count JPEGs of 6000x4000, $(du -sh "$work/in" | cut -f1) in all; $("$convert" -version | head -1)"
"$build/bench/thumbnail/corvane-thumbnail-bench" "$build/imagelib/libLacquer.so" "$work/in" "$work/out" "$convert" "$rounds"
