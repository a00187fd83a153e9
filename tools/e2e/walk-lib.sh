# Shared by the end-to-end walks (first-hour.sh, second-hour.sh), sourced
# after the walk sets walk_name: the options, the virtual X server and session
# bus, the program's world in a fresh folder, and the helpers that drive the
# program through its windows and check its bases.
#
# Options every walk takes:
# --exe         the program (default: the first built one under build/)
# --out         the folder that receives each run's own folder (the log, the
#               program's world, failure pictures) and the link "latest" to
#               the newest run (default: a new temporary folder)
# --screenshot  also renew the walk's pictures in docs/

set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

exe=""
out=""
screenshot=0
args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
        --exe) exe=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --screenshot) screenshot=1; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

for tool in xvfb-run dbus-run-session xdotool xwd sqlite3 /usr/bin/python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "missing $tool: run tools/setup-debian.sh" >&2
        exit 2
    fi
done

# A virtual screen and a session bus of the walk's own (the accessibility
# bus hangs on it), unless this is already the run inside them.
if [ -z "${VB_E2E_INSIDE:-}" ]; then
    export VB_E2E_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "${args[@]}"
fi

if [ -z "$exe" ]; then
    for candidate in "$root"/build/test/app/vellumbook "$root"/build/run/app/vellumbook "$root"/build/*/app/vellumbook; do
        if [ -x "$candidate" ]; then exe=$candidate; break; fi
    done
fi
if [ -z "$exe" ] || [ ! -x "$exe" ]; then
    echo "no built vellumbook found (give --exe)" >&2
    exit 2
fi
# The walk starts the program from inside its world: a path given relative to
# where the walk was started must not change meaning there.
exe=$(realpath "$exe")
if [ -z "$out" ]; then out=$(mktemp -d -t vb-$walk_name.XXXXXX); fi
mkdir -p "$out"
# A run of its own, so that a second run started meanwhile (one test run by
# hand while the suite runs) never empties this one's folder.
runs=$(cd "$out" && pwd)
out=$(mktemp -d "$runs/run-$(date +%Y%m%d-%H%M%S)-XXXXXX")
ln -sfn "$(basename "$out")" "$runs/latest"

# Every wait polls up to this many seconds: a guard against a hang, not a
# measure of speed, so a slow or busy machine gets the same walk.
wait_s=${VB_E2E_WAIT:-300}

# The program's world: its folder, a home of its own (documents, runtime
# folder for the single-instance lock), the real X display, and the
# accessibility bridge switched on. The runtime folder has a short path of
# its own whatever the checkout's: it holds the program's socket.
work="$out/world"
runtime=$(mktemp -d /tmp/vb-rt.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
mkdir -p "$work/progdir" "$work/home/Documents" "$work/data"
chmod 700 "$runtime"
export VELLUMBOOK_HOME="$work/progdir"
export HOME="$work/home"
export XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share"
export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset SESSION_MANAGER

pid=""
step_name="(start)"

ui() { /usr/bin/python3 "$here/ui.py" "$@"; }

log() { echo "$*"; }

screen_to() {
    xwd -silent -root >"$out/screen.xwd" 2>/dev/null && ui png "$out/screen.xwd" "$1" 2>/dev/null
    rm -f "$out/screen.xwd"
}

fail() {
    local shot
    shot="$out/failed-$(echo "$step_name" | tr -c 'A-Za-z0-9\n' '-').png"
    screen_to "$shot"
    ui dump >"${shot%.png}-controls.txt" 2>&1
    echo "FAILED at step '$step_name': $*" >&2
    echo "screen: $shot (controls: ${shot%.png}-controls.txt); program output: $out/program.log" >&2
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi
    exit 1
}

step() {
    step_name=$1
    log "== $step_name"
}

# Polls ACOMMAND until it succeeds or the wait runs out.
poll() {
    local deadline=$((SECONDS + wait_s))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# The id of the visible window whose title matches ATITLE (a regular
# expression), waited for.
window() {
    local deadline=$((SECONDS + wait_s)) id
    while :; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

focus_window() {
    local id
    id=$(window "$1") || fail "no window titled /$1/"
    xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
    echo "$id"
}

# Clicks the showing control of role ARole and name AName (optionally: one
# beside a control of role ARole2 and name AName2).
click() {
    local place
    place=$(ui find "$1" "$2" "$wait_s" "${@:3}") || fail "no $1 named /$2/ to click"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click 1
}

# Clicks the largest showing control of that role and name (the document
# among the small edits of its tool bars).
click_largest() {
    local place
    place=$(ui find "$1" "$2" "$wait_s" --largest) || fail "no $1 named /$2/ to click"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click 1
}

keys() { xdotool key --clearmodifiers --delay 60 "$@"; }

# Types ATEXT, ADELAY ms (30 unless given) between the characters.
type_text() { xdotool type --clearmodifiers --delay "${2:-30}" -- "$1"; }

# Replaces the text of the focused edit.
retype() {
    keys ctrl+a BackSpace
    type_text "$1" "${2:-30}"
}

# A node's row in the document tree (its cells sit beside the "Remark"
# column; the search results beside "DocBase").
tree_cell() {
    ui find "table cell" "$1" "$wait_s" "table column header" "Remark"
}

# Clicks the cell of the column headed AHeader in the row of the cell named
# ACell (a further --last takes the lowest such row).
click_in_column() {
    local column row
    column=$(ui find "table column header" "$1" "$wait_s") || fail "no column /$1/"
    row=$(ui find "table cell" "$2" "$wait_s" "${@:3}") || fail "no row /$2/"
    xdotool mousemove --sync "${column% *}" "${row#* }" click 1
}

# Clicks a node of the tree that is not selected yet (a click on the
# selected one starts editing its title).
select_node() {
    local place
    place=$(tree_cell "$1") || fail "no node '$1' in the tree"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click 1
}

# The focused node's title, typed into the tree's own editor (F2).
# xdotool types a character outside the keyboard map by remapping a key for
# a moment; on a busy machine the program can read the key after the map is
# restored, so a title that came out wrong is typed again.
rename_focused() {
    local try check=10 text="$1" first rest delay=30
    first=$(python3 -c 'import sys; print(sys.argv[1][:1])' "$1")
    rest=$(python3 -c 'import sys; print(sys.argv[1][1:])' "$1")
    for try in 1 2 3; do
        # The last try waits as long as any step: a slow machine is no
        # reason to give up.
        [ "$try" = 3 ] && check=$wait_s
        keys F2
        sleep 0.3
        retype "$text" "$delay"
        keys Return
        ui find "table cell" "$1" "$check" "table column header" "Remark" >/dev/null && return 0
        # A later character can be lost the same way: the next try leaves the
        # program more time between the characters.
        delay=$((delay < 200 ? 200 : 400))
        # xdotool maps a spare key for a character the keyboard lacks; on a
        # loaded machine the program can take that first key before it has
        # read the new map, and the character is lost. Once that is seen,
        # the first character goes twice.
        text="$1"
        if [ -n "$rest" ] && ui find "table cell" "$rest" 1 "table column header" "Remark" >/dev/null; then
            text="$first$1"
        fi
    done
    fail "the node was not renamed to '$1'"
}

# A new rich-text node as the focused node's next sibling (Insert) or as its
# last child (the insert menu of Ctrl+Insert: "Child Node", then the first
# type, rich text).
new_sibling() {
    keys Insert
    poll tree_cell "New Node[0-9]*" || fail "Insert made no node"
    rename_focused "$1"
}
new_child() {
    keys ctrl+Insert
    poll popups_shown 1 || fail "no insert menu"
    keys Down Down Right
    poll popups_shown 2 || fail "no node type menu"
    keys Return
    poll tree_cell "New Node[0-9]*" || fail "the insert menu made no node"
    rename_focused "$1"
}

# The id of the node titled ATitle.
node_id() { sql "select FN_NODEID from TB_KENNODE where FC_TITLE='$1'"; }

sql() { sqlite3 -batch -noheader "$notebase" "$1"; }

sql_is() { [ "$(sql "$1")" = "$2" ]; }

# Fails the step unless the query answers AExpected.
expect_sql() {
    local got
    got=$(sql "$2") || fail "query failed: $2"
    [ "$got" = "$3" ] || fail "$1: expected '$3', got '$got' from: $2"
}

# Picks the file in the file dialog that has just opened (titled "Open", or
# ATitle): the path typed into its file name box, then Enter.
choose_file() {
    local id title=${2:-^Open$}
    id=$(window "$title") || fail "no file dialog"
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id" 2>/dev/null
    click "text" "File name:"
    retype "$1"
    keys Return
    # The first Enter may only close the name completer's list: then the
    # dialog stays, and keeps the focus, and takes a second one.
    wait_s=10 poll_gone_window "$title" && return 0
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$id" ] && keys Return
    poll_gone_window "$title" || fail "the file dialog stays open after choosing $1"
}

poll_gone_window() {
    local deadline=$((SECONDS + wait_s))
    while xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# File dialogs open in the working folder: a small one of the walk's own,
# not a crowded temporary folder the dialog would first have to list.
start_program() {
    (cd "$work/data" && exec "$exe") >>"$out/program.log" 2>&1 &
    pid=$!
}

program_running() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }

# Waits for the program to end by itself; fails on a hang or a bad exit.
expect_program_end() {
    local deadline=$((SECONDS + wait_s)) code
    while program_running; do
        [ $SECONDS -lt $deadline ] || fail "the program did not end"
        sleep 0.2
    done
    wait "$pid"
    code=$?
    pid=""
    [ "$code" -eq 0 ] || fail "the program ended with code $code"
}

main_title() { printf '%s' " - $(printf '%s' "$notebase" | sed 's/[.[\*^$()+?{|]/\\&/g')\$"; }

# The tool bar's Exit (its caption in the language the windows speak).
quit_through_menu() {
    click "push button" "${1:-Exit}"
    expect_program_end
}

# With no window manager nothing keeps a window that grew on the screen, as a
# desktop would: window AId is moved to the corner, so all of it shows.
keep_on_screen() {
    xdotool windowmove --sync "$1" 0 0 >/dev/null 2>&1 || xdotool windowmove "$1" 0 0
}

# Writes the picture of window AId (as xdotool names it) to the PNG AFile.
window_shot() {
    keep_on_screen "$1"
    xwd -silent -id "$1" >"$out/window.xwd" || fail "xwd failed"
    ui png "$out/window.xwd" "$2" || fail "conversion failed"
    rm -f "$out/window.xwd"
    log "   wrote ${2#"$root"/}"
}

# The open dialog's New tab: a notebase AFile with the password APassword.
create_notebase() {
    focus_window "Open Notebase|Create a new Notebase" >/dev/null
    click "page tab" "New"
    ui find "*" ".*Create a new Notebase" "$wait_s" >/dev/null || fail "the dialog did not switch to creating"
    # The file name box is named after its text once it holds one.
    click "combo box" ".*"
    retype "$1"
    click "password text" "Input Password"
    type_text "$2"
    click "password text" "Confirm Password"
    type_text "$2"
    # Enter in the confirmation submits.
    keys Return
}

# The open dialog's password box (named AName, the English one by default)
# with APassword, then Enter.
enter_password() {
    click "password text" "${2:-Input Password}"
    retype "$1"
    keys Return
}

# Right-clicks the control of role ARole and name AName (optionally beside
# ARole2 AName2) and waits for its popup menu; menu_pick then clicks its items.
popup_menu() {
    local place
    place=$(ui find "$1" "$2" "$wait_s" "${@:3}") || fail "no $1 named /$2/ to right-click"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click 3
    poll popup_shown || fail "no popup menu on $2"
}

# Whether at least ACount popups (windows of the program without a title of
# their own: a menu, its submenus) show.
popups_shown() {
    local id count=0
    for id in $(xdotool search --onlyvisible --class vellumbook 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = vellumbook ] && count=$((count + 1))
    done
    [ "$count" -ge "$1" ]
}
popup_shown() { popups_shown 1; }

# Clicks the item named AName (a regular expression) of the popup menu that
# shows last: the one just opened, or the submenu the last pick opened.
menu_pick() {
    local place
    place=$(ui menu "$1" "$wait_s" 2>"$out/menu.err") || fail "no menu item /$1/ to pick: $(cat "$out/menu.err")"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click 1
}
