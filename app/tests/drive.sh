# Drives the tool's window through the X server as a user would: mouse clicks and keys with
# xdotool, screenshots with ImageMagick. Sourced by scripts/run.sh and the end-to-end test; needs
# DISPLAY. Positions are those of the pages' layout (app/resources/vexlo), relative to the window.

# Elements of the main page: centre x, centre y.
vexlo_pos_product=(226 160)
vexlo_pos_find=(615 540)
vexlo_pos_remove=(740 540)
vexlo_pos_close=(864 18)
# Buttons of a popup, relative to the popup.
vexlo_pos_popup_yes=(179 0)   # y is measured at run time from the popup's height
vexlo_pos_popup_no=(291 0)
# Option rows of "#product", in page order, by ProductID.
declare -A vexlo_option_index=([9]=0 [16]=1 [17]=2 [24]=3 [25]=4 [30]=5 [36]=6)

vexlo_shot_dir=${vexlo_shot_dir:-.}
vexlo_shot_count=0

vexlo_log() { echo "[drive] $*" >&2; }

# vexlo_wait_window <title regex> [seconds] -> window id on stdout
vexlo_wait_window() {
  local name=$1 limit=${2:-120} waited=0 id
  while [ "$waited" -lt "$limit" ]; do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 1; waited=$((waited + 1))
  done
  return 1
}

# vexlo_origin <window id>: sets vexlo_x, vexlo_y, vexlo_w, vexlo_h
vexlo_origin() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  vexlo_x=$X vexlo_y=$Y vexlo_w=$WIDTH vexlo_h=$HEIGHT
}

# vexlo_click <window id> <x> <y>: a left click at a point of the window
vexlo_click() {
  vexlo_origin "$1"
  xdotool windowraise "$1" 2>/dev/null || true
  xdotool mousemove --sync $((vexlo_x + $2)) $((vexlo_y + $3)) click 1
}

# vexlo_shot <name>: saves the screen and prints where
vexlo_shot() {
  vexlo_shot_count=$((vexlo_shot_count + 1))
  local file
  file="$vexlo_shot_dir/$(printf '%02d' "$vexlo_shot_count")-$1.png"
  import -window root "$file"
  echo "screenshot: $file"
}

# vexlo_darkness <window id> <x> <y> <w> <h>: the darkest grey level (0..1) of a window area;
# a button's text is dark when it is enabled and light grey when disabled.
vexlo_darkness() {
  vexlo_origin "$1"
  import -window root -crop "$4x$5+$((vexlo_x + $2))+$((vexlo_y + $3))" +repage -colorspace Gray \
    -format '%[fx:minima]' info: 2>/dev/null || echo 1
}
vexlo_enabled() {  # <window id> <centre x> <centre y>
  local level
  level=$(vexlo_darkness "$1" $(($2 - 30)) $(($3 - 6)) 60 12)
  awk -v l="$level" 'BEGIN { exit !(l < 0.45) }'
}
# vexlo_wait_enabled <window id> <x> <y> <true|false> [seconds]
vexlo_wait_enabled() {
  local limit=${5:-300} waited=0
  while [ "$waited" -lt "$limit" ]; do
    if vexlo_enabled "$1" "$2" "$3"; then [ "$4" = true ] && return 0; else [ "$4" = false ] && return 0; fi
    sleep 1; waited=$((waited + 1))
  done
  return 1
}

# vexlo_choose <window id> <ProductID>: opens the drop-down and picks the edition with the keys
vexlo_choose() {
  local index=${vexlo_option_index[$2]}
  vexlo_click "$1" "${vexlo_pos_product[@]}"
  sleep 1
  xdotool key Home 2>/dev/null || true
  for ((i = 0; i < index; i++)); do xdotool key Down; done
  xdotool key Return
  sleep 1
}

# vexlo_find_popup <main window id>: the popup's dialog, a top-level window of the tool other
# than the main one (the dialog has no title of its own), on stdout
vexlo_find_popup() {
  local main=$1 waited=0 id
  while [ "$waited" -lt 60 ]; do
    for id in $(xdotool search --onlyvisible --class 'vexlopdfremover' 2>/dev/null); do
      [ "$id" = "$main" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$id")"
      if [ "$WIDTH" -ge 400 ] && [ "$WIDTH" -lt 882 ]; then echo "$id"; return 0; fi
    done
    sleep 1; waited=$((waited + 1))
  done
  return 1
}

# vexlo_answer_popup <main window id> <yes|no>: clicks the answer in the popup that is open
vexlo_answer_popup() {
  local popup
  popup=$(vexlo_find_popup "$1") || return 1
  vexlo_origin "$popup"
  local y=$((vexlo_h - 59))  # the buttons' row, above the bottom padding and margin
  if [ "$2" = yes ]; then vexlo_click "$popup" "${vexlo_pos_popup_yes[0]}" "$y"; else vexlo_click "$popup" "${vexlo_pos_popup_no[0]}" "$y"; fi
}

# vexlo_demo <ProductID>: choose, find, remove and exit, with a screenshot of each step
vexlo_demo() {
  local id=$1 window
  window=$(vexlo_wait_window '^PDF Vexlo$' 180) || { vexlo_log "the window did not appear"; return 1; }
  sleep 2
  vexlo_shot started
  vexlo_choose "$window" "$id"
  vexlo_shot chosen
  vexlo_click "$window" "${vexlo_pos_find[@]}"
  vexlo_wait_enabled "$window" "${vexlo_pos_remove[@]}" true 300 || { vexlo_log "nothing was found"; vexlo_shot find-failed; return 1; }
  sleep 1
  vexlo_shot found
  vexlo_click "$window" "${vexlo_pos_remove[@]}"
  vexlo_wait_enabled "$window" "${vexlo_pos_find[@]}" false 30 || true
  vexlo_wait_enabled "$window" "${vexlo_pos_find[@]}" true 600 || { vexlo_log "the removal did not end"; vexlo_shot remove-failed; return 1; }
  sleep 1
  vexlo_shot removed
  vexlo_click "$window" "${vexlo_pos_close[@]}"
  sleep 2
  vexlo_shot exit-question
  vexlo_answer_popup "$window" yes || { vexlo_log "no exit question"; return 1; }
  return 0
}
