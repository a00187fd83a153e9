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

walk_name=first-hour
# shellcheck source=walk-lib.sh
. "$(cd "$(dirname "$0")" && pwd)/walk-lib.sh"

notebase="$work/data/FirstHour.tnb"
# A file to attach.
seeds="$work/data/seeds.txt"
# A picture for the rich text: grainy, so its packed bytes hardly shrink
# again inside the stored body.
picture="$work/data/flowerbed.png"
password="Walk & talk 42"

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
create_notebase "$notebase" "$password"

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
    window_shot "$main" "$root/docs/screenshot.png"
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

step "a wrong password is refused"
enter_password "not the password"
ui find "*" ".*Invalid password.*" "$wait_s" >/dev/null || fail "no refusal of a wrong password"
keys Return
ui gone "*" ".*Invalid password.*" "$wait_s" || fail "the refusal does not close"

step "open with the password"
enter_password "$password"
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
