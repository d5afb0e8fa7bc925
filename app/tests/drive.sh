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

# vexlo_deadline, when the caller sets it: the value of SECONDS at which every wait below ends, so
# that a caller with a time limit of its own keeps the time for its clean-up.
vexlo_past_deadline() { [ -n "${vexlo_deadline:-}" ] && [ "$SECONDS" -ge "$vexlo_deadline" ]; }

# vexlo_until <seconds> <command...>: until the command succeeds, looking again every half second;
# fails once the time has run out (a look at the screen takes a while itself)
vexlo_until() {
  local end=$((SECONDS + $1)); shift
  if [ -n "${vexlo_deadline:-}" ] && [ "$end" -gt "$vexlo_deadline" ]; then end=$vexlo_deadline; fi
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.5
  done
}

# vexlo_act_until <seconds> <action...> -- <what it shows...>: does the action (a click, keys), then
# waits up to <seconds> for what the window shows once the action has taken; up to five tries, as
# input that reaches a window busy with its start, or with a popup's closing, can be lost (the C++
# tests' ClickUntil does the same). The action must do nothing more once it has taken: a click on
# a button that its step has disabled does nothing.
vexlo_act_until() {
  local limit=$1 action=() try; shift
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do action+=("$1"); shift; done
  shift
  for try in 1 2 3 4 5; do
    "${action[@]}"
    vexlo_until "$limit" "$@" && return 0
    vexlo_log "try $try: ${action[*]} has not shown: $*"
    vexlo_past_deadline && break
  done
  return 1
}

# vexlo_wait_window <title regex> [seconds] -> window id on stdout
vexlo_wait_window() { vexlo_until "${2:-120}" vexlo_visible_window "$1"; }
vexlo_visible_window() {
  local id
  id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
  [ -n "$id" ] && echo "$id"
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
  vexlo_until "${3:-60}" vexlo_look_at "$1" "$2" >/dev/null && return 0
  vexlo_log "the ${2/-/ } is not drawn: $(vexlo_look_at "$1" "$2")"
  return 1
}
# vexlo_button_is <window id> <x> <y> <usable|disabled>: whether the button is drawn so now
vexlo_button_is() {
  case "$(vexlo_look_at "$1" button "$2" "$3")" in "$4 "*) return 0 ;; esac
  return 1
}
# vexlo_wait_button <window id> <x> <y> <usable|disabled> [seconds]: until the button is drawn so
vexlo_wait_button() {
  vexlo_until "${5:-300}" vexlo_button_is "$1" "$2" "$3" "$4" && return 0
  vexlo_log "the button at $2,$3 is not drawn $4 but $(vexlo_look_at "$1" button "$2" "$3")"
  return 1
}

# Windows of the tool other than the main one: the drop-down's open list, narrower than any popup,
# and a popup's dialog (it has no title of its own). Each prints the window's id once it is there.
# vexlo_other_window <main window id> <least width> <width below>
vexlo_other_window() {
  local id geometry
  for id in $(xdotool search --onlyvisible --class 'vexlopdfremover' 2>/dev/null); do
    [ "$id" = "$1" ] && continue
    geometry=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null) || continue  # gone meanwhile
    eval "$geometry"
    if [ "$WIDTH" -ge "$2" ] && [ "$WIDTH" -lt "$3" ]; then echo "$id"; return 0; fi
  done
  return 1
}
vexlo_list_of() { vexlo_other_window "$1" 1 400; }
vexlo_popup_of() { vexlo_other_window "$1" 400 882; }
vexlo_list_closed() { ! vexlo_list_of "$1" >/dev/null; }
vexlo_popup_closed() { ! vexlo_popup_of "$1" >/dev/null; }
# vexlo_find_popup <main window id>: the popup that is open, waited for
vexlo_find_popup() { vexlo_until 60 vexlo_popup_of "$1"; }
# vexlo_list_shows <main window id> <row>: whether the open list is drawn with that row (from 0)
# as the current option
vexlo_list_shows() {
  local list
  list=$(vexlo_list_of "$1") || return 1
  vexlo_origin "$list"
  [ "$(vexlo_look_at "$list" list "$vexlo_h" "${#vexlo_option_index[@]}")" = "$2" ]
}

# vexlo_choose <window id> <ProductID>: chooses the edition with the keys, as a user may: a click
# opens the drop-down's list, Escape closes it and leaves the keys to the drop-down, Home and Down
# move to the edition. The list, opened again, shows the edition chosen; else all again.
vexlo_choose() {
  local window=$1 index=${vexlo_option_index[$2]} keys=(Home) i chosen
  for ((i = 0; i < index; i++)); do keys+=(Down); done
  for i in 1 2 3; do
    vexlo_open_list "$window" && vexlo_close_list "$window" || return 1
    xdotool key "${keys[@]}"
    vexlo_open_list "$window" || return 1
    chosen=false
    vexlo_until 10 vexlo_list_shows "$window" "$index" && chosen=true
    vexlo_close_list "$window" || return 1
    $chosen && return 0
    vexlo_log "the list does not show its row $index as the one chosen; choosing again"
  done
  return 1
}
vexlo_open_list() { vexlo_act_until 10 vexlo_click "$1" "${vexlo_pos_product[@]}" -- vexlo_list_of "$1" >/dev/null; }
vexlo_close_list() { vexlo_act_until 10 xdotool key Escape -- vexlo_list_closed "$1"; }

# vexlo_answer_popup <main window id> <yes|no>: clicks the answer in the popup that is open
vexlo_answer_popup() {
  local popup
  popup=$(vexlo_find_popup "$1") || return 1
  vexlo_origin "$popup"
  local y=$((vexlo_h - 59))  # the buttons' row, above the bottom padding and margin
  if [ "$2" = yes ]; then vexlo_click "$popup" "${vexlo_pos_popup_yes[0]}" "$y"; else vexlo_click "$popup" "${vexlo_pos_popup_no[0]}" "$y"; fi
}

# What shows that a button's step has begun (or already ended): FIND REFERENCES disables every
# control while it searches and makes REMOVE ALL usable when it has found something; REMOVE ALL
# disables them while it removes and leaves itself disabled when all is gone.
vexlo_find_begun() {
  vexlo_button_is "$1" "${vexlo_pos_find[@]}" disabled || vexlo_button_is "$1" "${vexlo_pos_remove[@]}" usable
}
vexlo_remove_begun() {
  vexlo_button_is "$1" "${vexlo_pos_find[@]}" disabled || vexlo_button_is "$1" "${vexlo_pos_remove[@]}" disabled
}

# vexlo_demo <ProductID>: choose, find, remove and exit, with a screenshot of each step; each step
# is checked on the window as it is drawn, and its click or keys given again until it shows
vexlo_demo() {
  local id=$1 window popup
  window=$(vexlo_wait_window '^PDF Vexlo$' 180) || { vexlo_log "the window did not appear"; return 1; }
  # At the start FIND REFERENCES can be used, REMOVE ALL not until something is found.
  vexlo_wait_page "$window" main-page 60 && vexlo_wait_button "$window" "${vexlo_pos_find[@]}" usable 10 &&
    vexlo_wait_button "$window" "${vexlo_pos_remove[@]}" disabled 10 || { vexlo_shot start-not-drawn; return 1; }
  vexlo_shot started
  vexlo_choose "$window" "$id" || { vexlo_log "the edition could not be chosen"; vexlo_shot choice-failed; return 1; }
  vexlo_wait_page "$window" main-page 10 || { vexlo_shot choice-not-drawn; return 1; }
  vexlo_shot chosen
  vexlo_act_until 30 vexlo_click "$window" "${vexlo_pos_find[@]}" -- vexlo_find_begun "$window" &&
    vexlo_wait_button "$window" "${vexlo_pos_find[@]}" usable 300 &&
    vexlo_wait_button "$window" "${vexlo_pos_remove[@]}" usable 10 || { vexlo_log "nothing was found"; vexlo_shot find-failed; return 1; }
  vexlo_wait_page "$window" main-page 10 || { vexlo_shot found-not-drawn; return 1; }
  vexlo_shot found
  vexlo_act_until 30 vexlo_click "$window" "${vexlo_pos_remove[@]}" -- vexlo_remove_begun "$window" ||
    { vexlo_log "the removal did not start"; vexlo_shot remove-not-started; return 1; }
  vexlo_wait_button "$window" "${vexlo_pos_find[@]}" usable 600 || { vexlo_log "the removal did not end"; vexlo_shot remove-failed; return 1; }
  # All removed: nothing is left to remove.
  vexlo_wait_page "$window" main-page 10 && vexlo_wait_button "$window" "${vexlo_pos_remove[@]}" disabled 10 ||
    { vexlo_shot removed-not-drawn; return 1; }
  vexlo_shot removed
  popup=$(vexlo_act_until 10 vexlo_click "$window" "${vexlo_pos_close[@]}" -- vexlo_popup_of "$window") ||
    { vexlo_log "no exit question"; vexlo_shot no-exit-question; return 1; }
  vexlo_wait_page "$popup" popup 10 || { vexlo_shot exit-question-not-drawn; return 1; }
  vexlo_shot exit-question
  vexlo_act_until 10 vexlo_answer_popup "$window" yes -- vexlo_popup_closed "$window" ||
    { vexlo_log "the exit question did not take the answer"; return 1; }
  return 0
}
