#!/usr/bin/env bash
# Regenerates the parameter gallery: docs/parameters.md, strips in docs/images/params/ and short
# looping animations for the parameters that act over time. The groups and the one-line meanings
# come from the plug-in's description table (plugin/OstraKelvo.params.txt, the one okview
# reads); the rows below say how each parameter is shown. The script fails when the plug-in's
# parameters, the table and the rows do not name the same parameters.
#
# A strip is `okrender --sweep` on the built-in performer: five values across the range, or
# every option, with every other parameter at its default except the settings of the row. An
# animation renders the same values side by side as a looping animated WebP (ffmpeg), the host
# clock at 12 frames a second, so lag, decay, re-rolls and flying pieces show.
# OKRENDER names an okrender to use instead of building build/tools/okrender (its plug-in and
# table are the ones beside it). SIZE, START and FRAMES set a strip's tile size, the host time
# of its first frame and the frames rendered per tile (the last one is shown); ANIM_SIZE and
# ANIM_FRAMES the same for animations. DOC_ONLY=1 rewrites docs/parameters.md without rendering;
# ONLY="Name ..." renders only those parameters' pictures (and rewrites the whole page). A full
# run removes pictures in docs/images/params/ that the page no longer shows.
set -euo pipefail
cd "$(dirname "$0")/.."
okrender="${OKRENDER:-}"
if [ -z "$okrender" ]; then
  bash scripts/build.sh
  okrender=build/tools/okrender
fi
size="${SIZE:-320x180}"
start="${START:-4}"
frames="${FRAMES:-12}"
anim_size="${ANIM_SIZE:-256x144}"
anim_frames="${ANIM_FRAMES:-30}"
anim_fps=12
table=plugin/OstraKelvo.params.txt
images=docs/images/params
doc=docs/parameters.md
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# name | settings it is shown with (separated by ';') | input | animation values (',') | caption
# A parameter may have several rows: it is shown in each look where it acts.
rows=(
  "Mode||performer||"
  "Amount|Mode=Smear|performer||in Smear: more rows smear, further"
  "Amount|Mode=Poly|performer||in Poly: more hue jitter and saturation"
  "Hue|Mode=Fill|performer||"
  "Size|Mode=Poly|performer||in Poly"
  "Size|Mode=Pixel|performer||in Pixel"
  "Rate|Mode=Smear|performer|0,1,3,6,10|in Smear, moving: new patterns per second"
  "Outline|Mode=Fill;Hue=0.6|performer||in Fill (a blue fill, so the white line shows)"
  "Outline|Mode=Poly|performer||in Poly"
  "Volume_3D|Mode=Fill|performer||in Fill, where the flat colour shows the shading"
  "Mix||performer||"
  "Motion_Mode|Mode=Fill|performer||in Fill"
  "Motion|Motion_Mode=Motion;Mode=Fill|performer||in Fill"
  "Motion_Sens|Motion_Mode=Motion;Mode=Fill;Motion_Decay=0.5|performer||in Fill, with a short decay"
  "Motion_Decay|Motion_Mode=Motion;Mode=Fill|performer|0,0.5,0.8,0.92,0.99|in Fill, moving"
  "Inertia|Mode=Fill|performer|0,0.5,1,1.5,2|in Fill, moving"
  "Studio_3D|Mode=Fill|performer||in Fill"
  "Debris|Material=Fragment|performer|0,0.25,0.5,0.75,1|with Material Fragment, moving"
  "Collide|Material=Fragment;Debris=1|performer|0,0.5,1|with Material Fragment and Debris 1, moving"
  "Ground|Material=Sand Dust;Debris=1|performer|0,1|with Material Sand Dust and Debris 1, moving"
  "Material|Debris=1|performer||with Debris 1"
  "Edge_Smooth|Mode=Fill|performer||in Fill"
  "Scope|Mode=Fill|performer||in Fill: Full Frame restyles the whole picture, transparent parts included"
  "Mask_Source||performer-black||on the performer on black"
  "Luma_Key|Mask_Source=Luma Key|performer-black||on the performer on black"
  "Render_Scale|Mode=Pixel|performer||in Pixel"
)

# The table: "group" lines and "name<TAB>meaning" lines, in its order.
table_lines=$(awk '
  /^[[:space:]]*(#|$)/ { next }
  /^[[:space:]]*\[/ { t = $0; gsub(/^[[:space:]]*\[[[:space:]]*|[[:space:]]*\][[:space:]]*$/, "", t); print "[" t; next }
  { i = index($0, "="); n = substr($0, 1, i - 1); m = substr($0, i + 1)
    sub(/[[:space:]]*\{when [^}]*\}[[:space:]]*$/, "", m)
    gsub(/^[[:space:]]+|[[:space:]]+$/, "", n); gsub(/^[[:space:]]+|[[:space:]]+$/, "", m); print n "\t" m }
' "$table")

# The plug-in's parameters, the table's names and the rows' names must agree.
reported=$("$okrender" --list-params 2>/dev/null | awk 'NR > 2 { print $2 }' | sort)
[ -n "$reported" ] || { echo "gallery.sh: $okrender --list-params reported no parameters" >&2; exit 1; }
described=$(echo "$table_lines" | grep -v '^\[' | cut -f1 | sort)
shown=$(for row in "${rows[@]}"; do echo "${row%%|*}"; done | sort -u)
for pair in "described:$described" "shown:$shown"; do
  if [ "$reported" != "${pair#*:}" ]; then
    echo "gallery.sh: the plug-in's parameters and the ${pair%%:*} ones differ ($table, the rows here):" >&2
    diff <(echo "$reported") <(echo "${pair#*:}") >&2 || true
    exit 1
  fi
done

# animate NAME SETTINGS INPUT VALUES OUT: one sequence per value, side by side, labelled.
animate() {
  local name=$1 with=$2 input=$3 values=$4 out=$5 tmp k=0 inputs=() chains="" labels=""
  tmp=$(mktemp -d)
  local settings=()
  [ -z "$with" ] || IFS=';' read -r -a settings <<< "$with"
  IFS=',' read -r -a list <<< "$values"
  for value in "${list[@]}"; do
    "$okrender" -q -i "$input" --size "$anim_size" --fps "$anim_fps" --start "$start" \
      --frames "$anim_frames" --background '#2a2a2a' -o "$tmp/v${k}_%04d.png" \
      ${settings[@]+"${settings[@]}"} "$name=$value"
    inputs+=(-framerate "$anim_fps" -i "$tmp/v${k}_%04d.png")
    chains+="[$k:v]drawtext=fontfile=$font:text='${name//_/ } $value':x=6:y=6:fontsize=14:fontcolor=white:box=1:boxcolor=black@0.5[t$k];"
    labels+="[t$k]"
    k=$((k + 1))
  done
  ffmpeg -nostdin -loglevel error -y "${inputs[@]}" -filter_complex "${chains}${labels}hstack=inputs=$k" \
    -c:v libwebp_anim -lossless 0 -q:v 70 -loop 0 "$out"
  rm -rf "$tmp"
}

mkdir -p "$images"
{
  echo "# Parameters"
  echo
  echo "Every parameter of the effect, in the groups okview shows them in, with what it does and"
  echo "pictures of the built-in performer across its range: strips of five values from its minimum"
  echo "to its maximum (or every option, in rows of six), and for parameters that act over time a"
  echo "short looping animation of a few values side by side (host clock at ${anim_fps} frames a second)."
  echo "Every other parameter is at its default except the settings named under a picture; a"
  echo "parameter that matters in several looks is shown in each. Strip tiles are ${size}, the frame at"
  echo "$(awk -v s="$start" -v n="$frames" 'BEGIN { printf "%.2f", s + (n - 1) / 30 }') s of the performer clip; animations ${anim_size}, ${anim_frames} frames from ${start} s."
  echo
  echo "Regenerate with \`scripts/gallery.sh\` (the meanings come from"
  echo "[plugin/OstraKelvo.params.txt](../plugin/OstraKelvo.params.txt), the table okview's tooltips"
  echo "show); one strip by hand: \`build/tools/okrender --sweep Hue -o hue.png Mode=Fill\` (or"
  echo "\`--sweep Hue=0.2:0.6:3\`)."
  echo
} > "$doc.partial"
i=0
pictures=()
# The table arrives on descriptor 3, out of reach of the programs run inside the loop.
while IFS= read -r line <&3; do
  if [ "${line:0:1}" = "[" ]; then
    printf '## %s\n\n' "${line:1}" >> "$doc.partial"
    continue
  fi
  pname=${line%%$'\t'*}
  meaning=${line#*$'\t'}
  printf '### %s\n\n`%s`: %s\n\n' "${pname//_/ }" "$pname" "$meaning" >> "$doc.partial"
  n=0
  for row in "${rows[@]}"; do
    IFS='|' read -r name with input values caption <<< "$row"
    [ "$name" = "$pname" ] || continue
    n=$((n + 1))
    i=$((i + 1))
    slug="$(echo "$name" | tr 'A-Z_' 'a-z-')"
    [ "$n" = 1 ] || slug="$slug-$n"
    settings=()
    [ -z "$with" ] || IFS=';' read -r -a settings <<< "$with"
    if [ -n "$values" ]; then file="$slug.webp"; else file="$slug.png"; fi
    pictures+=("$file")
    render=1
    [ -z "${DOC_ONLY:-}" ] || render=""
    [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $name "* ]] || render=""
    [ -z "$render" ] || echo "[$i/${#rows[@]}] $name ${with:+($with)}${values:+ animated: $values}"
    if [ -n "$render" ]; then
      rm -f "$images/$file"
      if [ -n "$values" ]; then
        animate "$name" "$with" "$input" "$values" "$images/$file"
      else
        "$okrender" -q -y -i "$input" --size "$size" --start "$start" --frames "$frames" \
          --sweep "$name" -o "$images/$file" ${settings[@]+"${settings[@]}"}
      fi
    fi
    shown=""
    for setting in ${settings[@]+"${settings[@]}"}; do shown+="${shown:+, }\`$setting\`"; done
    {
      [ -z "$caption" ] || printf '**%s%s**\n\n' "${caption^}" "${values:+ (animation)}"
      printf '![%s](images/params/%s)\n\n' "$name${caption:+, $caption}" "$file"
      [ -z "$shown" ] || printf 'Shown with %s.\n\n' "$shown"
    } >> "$doc.partial"
  done
done 3<<< "$table_lines"
mv "$doc.partial" "$doc"
if [ -z "${DOC_ONLY:-}${ONLY:-}" ]; then
  for old in "$images"/*; do
    [[ " ${pictures[*]} " == *" $(basename "$old") "* ]] || { echo "removed $old (no longer shown)"; rm -f "$old"; }
  done
fi
if [ -n "${DOC_ONLY:-}" ]; then
  echo "wrote $doc (pictures in $images/ unchanged)"
else
  echo "wrote $doc and ${#rows[@]} pictures in $images/"
fi
