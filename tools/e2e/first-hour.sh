#!/bin/bash
# A new user's first hour with Vellumbook, end to end: starts the built
# program on a virtual X server in a fresh program folder and drives it only
# through its windows (clicks and keys by xdotool, controls found through the
# accessibility bus), then checks the bases with sqlite3.
#
#   tools/e2e/first-hour.sh [--exe PATH] [--out DIR] [--screenshot]
#
# --exe         the program (default: the first built one under build/)
# --out         where the log, the program's folder and failure pictures go
#               (default: a new temporary folder)
# --screenshot  also write docs/screenshot.png: the main window with the
#               small tree open
#
# Each step prints its name; a failing step ends the walk with a non-zero
# code, names the step and leaves a picture of the screen and a list of the
# controls the accessibility bus saw in the out folder.

set -u

here=$(cd "$(dirname "$0")" && pwd)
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
if [ -z "$out" ]; then out=$(mktemp -d -t vb-first-hour.XXXXXX); fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Every wait polls up to this many seconds; slow machines get the same walk.
wait_s=${VB_E2E_WAIT:-45}

# The program's world: its folder, a home of its own (documents, runtime
# folder for the single-instance lock), the real X display, and the
# accessibility bridge switched on.
work="$out/world"
rm -rf "$work"
mkdir -p "$work/progdir" "$work/home/Documents" "$work/runtime" "$work/data"
chmod 700 "$work/runtime"
export VELLUMBOOK_HOME="$work/progdir"
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share"
export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset SESSION_MANAGER

notebase="$work/data/FirstHour.tnb"
# A file to attach.
seeds="$work/data/seeds.txt"
# A picture for the rich text: grainy, so its packed bytes hardly shrink
# again inside the stored body.
picture="$work/data/flowerbed.png"
password="Walk & talk 42"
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

type_text() { xdotool type --clearmodifiers --delay 30 -- "$1"; }

# Replaces the text of the focused edit.
retype() {
    keys ctrl+a BackSpace
    type_text "$1"
}

# A node's row in the document tree (its cells sit beside the "Remark"
# column; the search results beside "DocBase").
tree_cell() {
    ui find "table cell" "$1" "$wait_s" "table column header" "Remark"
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
    local try
    for try in 1 2 3; do
        keys F2
        sleep 0.3
        retype "$1"
        keys Return
        ui find "table cell" "$1" 10 "table column header" "Remark" >/dev/null && return 0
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
    sleep 0.5
    keys Down Down Right
    sleep 0.3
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

# Picks the file in the file dialog that has just opened (titled "Open"): the
# path typed into its file name box, then Enter.
choose_file() {
    local id
    id=$(window "^Open$") || fail "no file dialog"
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id" 2>/dev/null
    click "text" "File name:"
    retype "$1"
    keys Return
    # The first Enter may only close the name completer's list.
    local wait_first=$((wait_s / 9))
    wait_s=$wait_first poll_gone_window "^Open$" && return 0
    keys Return
    poll_gone_window "^Open$" || fail "the file dialog stays open after choosing $1"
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

quit_through_menu() {
    click "push button" "Exit"
    expect_program_end
}

printf 'Marigold: sow in April.\nRoses: plant in November.\n' >"$seeds"
ui picture "$picture" 96 || fail "could not write a picture"

log "program: $exe"
log "out: $out"
ui bus || fail "the accessibility bus does not start"

# --- first start: a new notebase -------------------------------------------
step "first start shows the open-or-create dialog"
start_program
focus_window "Open Notebase|Create a new Notebase" >/dev/null

step "create a notebase with a password"
click "page tab" "New"
ui find "*" ".*Create a new Notebase" "$wait_s" >/dev/null || fail "the dialog did not switch to creating"
# The file name box is named after its text once it holds one.
click "combo box" ".*"
retype "$notebase"
click "password text" "Input Password"
type_text "$password"
click "password text" "Confirm Password"
type_text "$password"
# Enter in the confirmation submits.
keys Return

step "the main window shows the new notebase"
main=$(window "$(main_title)") || fail "no main window for $notebase"
xdotool windowfocus --sync "$main" 2>/dev/null || true
geometry=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: //p')
width=${geometry%x*}
height=${geometry#*x}
log "   window $geometry"
[ "$width" -ge 800 ] && [ "$height" -ge 560 ] || fail "the main window is cramped: $geometry"
ui find "page tab" "Ken Tree" "$wait_s" >/dev/null || fail "no navigation tabs"

step "make a small tree of six nodes"
# Below the welcome node: Garden with Roses, Tomatoes and Compost, then Tools
# and a node titled in Chinese.
select_node "Templorary Room"
keys Up
new_sibling "Garden"
new_child "Roses"
new_sibling "Tomatoes"
new_sibling "Compost"
select_node "Garden"
new_sibling "Tools"
# A title in Chinese ("garden"), drawn with the CJK font; xdotool types
# short runs of such characters reliably.
new_sibling "花园"

step "write rich text"
select_node "Roses"
keys F3
ui find "page tab" "Roses" "$wait_s" >/dev/null || fail "Roses did not open"
click_largest "text" ""
type_text "Marigolds keep aphids away from the roses."
keys Return

step "insert a picture and save"
# The tool bars show pictures; the bus names each button by its caption.
click "push button" "Picture"
choose_file "$picture"
click "push button" "Save"
poll sql_is "select count(*) from TB_KENNODE where FC_TITLE='Roses' and FN_NODEDATA is not null" 1 ||
    fail "the body of Roses was not saved"

step "tag another node"
select_node "Tools"
click "page tab" "V"
click "text" "Ken Tag"
type_text "garden"
# Leaving the node stores what the node editor holds. Opening Tomatoes
# reuses the tab that showed Roses.
select_node "Tomatoes"
click "page tab" "B"
click "push button" "Open Node Document"
ui find "page tab" "Tomatoes" "$wait_s" >/dev/null || fail "Tomatoes did not open"

step "search for a word of the rich text and open the hit"
click "page tab" "Search"
click "combo box" "" "push button" "Predefined Search"
type_text "aphids"
# Ctrl+Enter searches the full text, Enter only the titles.
keys ctrl+Return
place=$(ui find "table cell" "Roses" "$wait_s" "table column header" "DocBase") || fail "no hit for 'aphids'"
# shellcheck disable=SC2086
xdotool mousemove --sync $place click --repeat 2 --delay 80 1
ui find "page tab" "Roses" "$wait_s" >/dev/null || fail "the hit did not open"

step "attach a file to another node"
click "page tab" "Ken Tree"
select_node "Tomatoes"
click "page tab" "A"
click "push button" "Load attachment from file"
choose_file "$seeds"
ui find "table cell" "seeds" "$wait_s" >/dev/null || fail "seeds.txt is not in the attachment list"

if [ "$screenshot" = 1 ]; then
    step "screenshot of the main window"
    click "page tab" "Ken Tree"
    mkdir -p "$root/docs"
    xwd -silent -id "$main" >"$out/main.xwd" || fail "xwd failed"
    ui png "$out/main.xwd" "$root/docs/screenshot.png" || fail "conversion failed"
    rm -f "$out/main.xwd"
    log "   wrote docs/screenshot.png"
fi

step "recycle a node"
click "page tab" "Ken Tree"
select_node "Compost"
keys Delete
ui find "label" ".*sure.*Compost.*" "$wait_s" >/dev/null || fail "no question before recycling"
click "push button" "&?Yes"
poll sql_is "select FN_PNODEID from TB_KENNODE where FC_TITLE='Compost'" -95 || fail "Compost is not in the recycle bin"

step "quit through the menu"
quit_through_menu

# --- the bases as the walk left them ---------------------------------------
step "check the notebase with SQL"
[ -f "$notebase" ] || fail "no notebase file at $notebase"
expect_sql "identity record" "select count(*) from TB_DBSMRY where FN_DBSID=1" 1
expect_sql "password stored as a salted hash" \
    "select substr(FC_VALUE,1,14) from TB_SYSCONF where FC_NAME='SYS.NbPassw'" 'pbkdf2-sha256$'
expect_sql "password never in clear" \
    "select count(*) from TB_SYSCONF where instr(FC_VALUE, '$password') > 0" 0
expect_sql "recycle bin" "select count(*) from TB_KENNODE where FN_NODEID=-95 and FN_NODETYPE=25" 1
expect_sql "six new nodes" "select count(*) from TB_KENNODE where FN_NODEID > 0" 6
expect_sql "the Chinese title" "select count(*) from TB_KENNODE where FC_TITLE='花园'" 1
garden=$(node_id Garden)
expect_sql "the tree" \
    "select group_concat(FC_TITLE, ',') from (select FC_TITLE from TB_KENNODE where FN_PNODEID=$garden order by FN_SIBORD)" \
    "Roses,Tomatoes"
# The picture's packed bytes do not shrink again: a body holding them is
# larger than the picture, unpacked and as stored.
picture_size=$(stat -c %s "$picture")
expect_sql "the body blob with the picture" \
    "select count(*) from TB_KENNODE n join TB_BLOB b on b.FN_BLOBID=n.FN_NODEDATA
     where n.FC_TITLE='Roses' and b.FC_OWNER='TB_KENNODE.'||n.FN_NODEID||'.FN_NODEDATA'
       and length(b.FL_DATA) > $picture_size and b.FN_ORIGSIZE > $picture_size" 1
expect_sql "the attachment" \
    "select count(*) from TB_BLOB where FC_OWNER='TB_KENNODE.'||$(node_id Tomatoes) and FC_ORIGNAME='seeds.txt'
       and FN_ORIGSIZE=$(stat -c %s "$seeds")" 1
expect_sql "the tag" \
    "select count(*) from TB_KENUSAGE u join TB_KENTAG t on instr(u.FC_KENTAG, ';'||t.FN_TAGID||';') > 0
     where u.FN_NODEID=$(node_id Tools) and t.FC_NAME='garden'" 1
expect_sql "the recycled node under the bin" "select FN_PNODEID from TB_KENNODE where FC_TITLE='Compost'" -95

# --- second start: open it again with the password -------------------------
step "second start offers the notebase"
start_program
focus_window "Open Notebase" >/dev/null
click "password text" "Input Password"

step "a wrong password is refused"
type_text "not the password"
keys Return
ui find "*" ".*Invalid password.*" "$wait_s" >/dev/null || fail "no refusal of a wrong password"
keys Return
ui gone "*" ".*Invalid password.*" "$wait_s" || fail "the refusal does not close"

step "open with the password"
click "password text" "Input Password"
retype "$password"
keys Return
main=$(window "$(main_title)") || fail "no main window after opening with the password"

step "find the text again"
click "page tab" "Search"
click "combo box" "" "push button" "Predefined Search"
type_text "aphids"
keys ctrl+Return
ui find "table cell" "Roses" "$wait_s" "table column header" "DocBase" >/dev/null || fail "no hit for 'aphids'"

step "quit through the menu again"
quit_through_menu

log "PASSED: the first hour walked through"
exit 0
