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
# code, names the step and leaves a picture of the screen in the out folder.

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
    local picture
    picture="$out/failed-$(echo "$step_name" | tr -c 'A-Za-z0-9\n' '-').png"
    screen_to "$picture"
    echo "FAILED at step '$step_name': $*" >&2
    echo "screen: $picture; program output: $out/program.log" >&2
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

# Clicks the showing control of role ARole and name AName.
click() {
    local place
    place=$(ui find "$1" "$2" "$wait_s") || fail "no $1 named /$2/ to click"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click "${3:-1}"
}

double_click() {
    local place
    place=$(ui find "$1" "$2" "$wait_s") || fail "no $1 named /$2/ to double-click"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click --repeat 2 --delay 80 1
}

keys() { xdotool key --clearmodifiers --delay 60 "$@"; }

type_text() { xdotool type --clearmodifiers --delay 30 -- "$1"; }

# Replaces the text of the focused edit.
retype() {
    keys ctrl+a BackSpace
    type_text "$1"
}

sql() { sqlite3 -batch -noheader "$notebase" "$1"; }

# Fails the step unless the query answers AExpected.
expect_sql() {
    local got
    got=$(sql "$2") || fail "query failed: $2"
    [ "$got" = "$3" ] || fail "$1: expected '$3', got '$got' from: $2"
}

start_program() {
    "$exe" >>"$out/program.log" 2>&1 &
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

if [ "$screenshot" = 1 ]; then
    step "screenshot of the main window"
    mkdir -p "$root/docs"
    xwd -silent -id "$main" >"$out/main.xwd" || fail "xwd failed"
    ui png "$out/main.xwd" "$root/docs/screenshot.png" || fail "conversion failed"
    rm -f "$out/main.xwd"
    log "   wrote docs/screenshot.png"
fi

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

step "quit through the menu again"
quit_through_menu

log "PASSED: the first hour walked through"
exit 0
