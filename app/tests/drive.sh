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

# What the window shows, read from its pixels on the screen by window_look.py: a drawn page (its
# white ground, border, red logo and text where the layout puts them), and each grey button usable
# (dark text on a light ground) or disabled (light grey text on a light ground). A black, blank or
# unpainted window reads as neither.
vexlo_look="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/window_look.py"
# vexlo_look_at <window id> <main-page|popup|button> [x y]: window_look.py's answer on stdout,
# its exit status as the status
vexlo_look_at() {
  local id=$1 image status=0
  shift
  image=$(mktemp --suffix=.ppm)
  vexlo_origin "$id"
  import -window root -depth 8 "ppm:$image" && python3 "$vexlo_look" "$1" "$image" "$vexlo_x" "$vexlo_y" "${@:2}" ||
    status=$?
  rm -f "$image"
  return $status
}
# vexlo_wait_page <window id> <main-page|popup> [seconds]: until the page is drawn; says what is
# missing when it is not
vexlo_wait_page() {
  local limit=${3:-60} waited=0 problems
  while true; do
    problems=$(vexlo_look_at "$1" "$2") && return 0
    [ "$waited" -ge "$limit" ] && break
    sleep 1; waited=$((waited + 1))
  done
  vexlo_log "the ${2/-/ } is not drawn: $problems"
  return 1
}
# vexlo_wait_button <window id> <x> <y> <usable|disabled> [seconds]: until the button is drawn so
vexlo_wait_button() {
  local limit=${5:-300} waited=0 look
  while true; do
    look=$(vexlo_look_at "$1" button "$2" "$3")
    case "$look" in "$4 "*) return 0 ;; esac
    [ "$waited" -ge "$limit" ] && break
    sleep 1; waited=$((waited + 1))
  done
  vexlo_log "the button at $2,$3 is not drawn $4 but $look"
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

# vexlo_demo <ProductID>: choose, find, remove and exit, with a screenshot of each step; each step
# is checked on the window as it is drawn
vexlo_demo() {
  local id=$1 window popup
  window=$(vexlo_wait_window '^PDF Vexlo$' 180) || { vexlo_log "the window did not appear"; return 1; }
  # At the start FIND REFERENCES can be used, REMOVE ALL not until something is found.
  vexlo_wait_page "$window" main-page 60 && vexlo_wait_button "$window" "${vexlo_pos_find[@]}" usable 10 &&
    vexlo_wait_button "$window" "${vexlo_pos_remove[@]}" disabled 10 || { vexlo_shot start-not-drawn; return 1; }
  vexlo_shot started
  vexlo_choose "$window" "$id"
  vexlo_wait_page "$window" main-page 10 || { vexlo_shot choice-not-drawn; return 1; }
  vexlo_shot chosen
  vexlo_click "$window" "${vexlo_pos_find[@]}"
  vexlo_wait_button "$window" "${vexlo_pos_remove[@]}" usable 300 || { vexlo_log "nothing was found"; vexlo_shot find-failed; return 1; }
  vexlo_wait_page "$window" main-page 10 || { vexlo_shot found-not-drawn; return 1; }
  sleep 1
  vexlo_shot found
  vexlo_click "$window" "${vexlo_pos_remove[@]}"
  vexlo_wait_button "$window" "${vexlo_pos_find[@]}" disabled 30 || true
  vexlo_wait_button "$window" "${vexlo_pos_find[@]}" usable 600 || { vexlo_log "the removal did not end"; vexlo_shot remove-failed; return 1; }
  # All removed: nothing is left to remove.
  vexlo_wait_page "$window" main-page 10 && vexlo_wait_button "$window" "${vexlo_pos_remove[@]}" disabled 10 ||
    { vexlo_shot removed-not-drawn; return 1; }
  sleep 1
  vexlo_shot removed
  vexlo_click "$window" "${vexlo_pos_close[@]}"
  popup=$(vexlo_find_popup "$window") || { vexlo_log "no exit question"; vexlo_shot no-exit-question; return 1; }
  vexlo_wait_page "$popup" popup 10 || { vexlo_shot exit-question-not-drawn; return 1; }
  vexlo_shot exit-question
  vexlo_answer_popup "$window" yes || { vexlo_log "no exit question"; return 1; }
  return 0
}
