#!/bin/bash
# A user's second hour with Vellumbook, end to end: preferences, password and
# author profile, a kenbase made in the kenbase manager with a folder of mixed
# files imported into it, a folder anchor, the kenbase published as a package
# and registered on a second notebase, upgrade and vacuum from the open
# dialog, the tools of the Utility page, quick access and super paste. Like
# the first hour it drives the built program on a virtual X server only
# through its windows and checks every result in the files.
#
#   tools/e2e/second-hour.sh [--exe PATH] [--out DIR] [--screenshot]
#
# --screenshot  also write docs/utility-page.png, docs/import-dialog.png and
#               docs/kenbase-manager.png
#
# Each step is a function, run in order; a failing step ends the walk with a
# non-zero code and leaves a picture and the controls in the out folder.

walk_name=second-hour
# shellcheck source=walk-lib.sh
. "$(cd "$(dirname "$0")" && pwd)/walk-lib.sh"

notebase="$work/data/SecondHour.tnb"
password="Walk & talk 42"
new_password="Second: hour 7"
# The password the notebase takes now.
current_password=$password
# The folder of mixed files to import, and the folder an anchor mirrors.
mixed="$work/data/mixed"
anchored="$work/data/anchored"
comres="$VELLUMBOOK_HOME/TsComRes.db3"
# The own kenbase the folder is imported into; its anchor in the notebase's
# temporary room carries the file's base name.
kenbase="$work/data/GardenLore.tkb"
kb_title=GardenLore

comres_sql() { sqlite3 -batch -noheader "$comres" "$1"; }

# The library's queries, asked of the kenbase instead of the notebase.
kb_sql() {
    local notebase=$kenbase
    sql "$1"
}
kb_node_id() {
    local notebase=$kenbase
    node_id "$1"
}
kb_guid() { kb_sql "select FG_DBGUID from TB_DBSMRY where FN_DBSID=1"; }
expect_kb_sql() {
    local notebase=$kenbase
    expect_sql "$@"
}

# Whether the kenbase's top level shows below its anchor: a second welcome
# node, below the notebase's own.
kenbase_shown() { [ "$(ui names "table cell" 1 | grep -cx Welcom)" = 2 ]; }

# Expands the temporary room and the kenbase's anchor in it.
open_kenbase() {
    select_node "Templorary Room"
    keys Right
    select_node "$kb_title"
    keys Right
    poll kenbase_shown || fail "the kenbase's anchor does not open"
}

# Clicks the kenbase's welcome node, the lower of the two, with mouse button
# AButton (1 unless given).
click_kenbase_welcome() {
    local place
    place=$(ui find "table cell" "Welcom" "$wait_s" "table column header" "Remark" --last) ||
        fail "no welcome node of the kenbase"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click "${1:-1}"
}

# Opens the tree down to the imported files, through the kenbase's anchor
# unless the imported folder shows already.
show_imported() {
    if ! ui find "table cell" "mixed" 1 "table column header" "Remark" >/dev/null 2>&1; then
        open_kenbase
        click_kenbase_welcome
        keys Right
    fi
    select_node "mixed"
    keys Right
    tree_cell "notes" >/dev/null || fail "the imported files do not show in the tree"
}

# The text of the largest text control: the open document.
document_text() { ui text "text" "" "$wait_s" --largest 2>/dev/null; }

main_window() { window "$(main_title)"; }

# Starts the program and opens the notebase with APassword through the open
# dialog, whose password box is named ABoxName.
start_and_open() {
    start_program
    focus_window "Open Notebase|打开笔记库" >/dev/null
    enter_password "$1" "${2:-Input Password}"
    main=$(main_window) || fail "no main window after opening with the password"
}

# --- the files the walk works with ------------------------------------------

make_files() {
    mkdir -p "$mixed" "$anchored"
    ui picture "$mixed/flower.png" 96 || fail "could not write a picture"
    printf '<html><head><meta charset="utf-8"><title>Lavender</title></head><body>
<p>Lavender keeps moths away from the linen.</p><p><img src="flower.png" alt="flower"></p></body></html>\n' \
        >"$mixed/page.html"
    # A note in GB18030, a legacy charset that declares itself nowhere.
    printf '花园笔记：玫瑰喜欢阳光，番茄需要每天浇水。\n秋天把落叶堆成堆肥，春天再撒到菜地里。\n' |
        iconv -f UTF-8 -t GB18030 >"$mixed/legacy.txt" || fail "iconv failed"
    # An RTF with the picture as a PNG blip.
    {
        printf '{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs22 Sunflowers turn to follow the sun.\\par\n'
        printf '{\\pict\\pngblip\\picw96\\pich96\n'
        od -An -v -tx1 "$mixed/flower.png" | tr -d ' \n' | fold -w 128
        printf '}\\par}\n'
    } >"$mixed/notes.rtf"
    # Bytes of a kind no program claims.
    head -c 3000 /dev/urandom >"$mixed/seeds.qqx"
    printf 'one\n' >"$anchored/a.txt"
    printf 'two\n' >"$anchored/b.txt"
}

# --- 1. preferences, password, about box -------------------------------------

step_first_start() {
    step "first start: a new notebase"
    start_program
    create_notebase "$notebase" "$password"
    main=$(main_window) || fail "no main window for $notebase"
}

step_preferences() {
    step "preferences: Chinese, a clipboard history of 7, a blue background"
    click "push button" "Prefence"
    focus_window "^Options$" >/dev/null
    click "combo box" "English"
    click "list item" "中文\(简体\)"
    ui find "combo box" "中文\(简体\)" "$wait_s" >/dev/null || fail "the language was not chosen"
    click "push button" "Background Color" "label" "Background Color"
    focus_window "^Background Color$" >/dev/null
    click "text" "HTML:"
    retype "#336699"
    # Enter in Qt's own dialog is its OK.
    keys Return
    poll_gone_window "^Background Color$" || fail "the colour dialog stays open"
    click "page tab" "Super Paste"
    click "spin button" "Max available snapshot"
    retype 7
    click "push button" "OK" "push button" "Cancel"
    poll_gone_window "^Options$" || fail "the options stay open"
    poll sql_is "select FC_VALUE from TB_SYSCONF where FC_NAME='USR.MaxCBSS'" 7 || fail "the history limit was not stored"
    # 0x996633: red in the low byte, as the setting keeps colours.
    expect_sql "background colour" "select FC_VALUE from TB_SYSCONF where FC_NAME='USR.BgColor'" $((0x996633))
    [ "$(comres_sql "select FC_VALUE from TB_SYSCONF where FC_NAME='USR.CurTrans'")" = 2052 ] ||
        fail "the language is not Chinese (2052) in the common resources"
    quit_through_menu

    step "restart: the windows speak Chinese and the options hold"
    start_and_open "$password" "输入密码"
    ui find "push button" "选项.*" "$wait_s" >/dev/null || fail "the tool bar is not in Chinese"
    click "push button" "选项.*"
    ui find "combo box" "中文\(简体\)" "$wait_s" >/dev/null || fail "the options do not show Chinese"
    click "page tab" "超级粘贴"
    [ "$(ui text "spin button" ".*" "$wait_s")" = 7 ] || fail "the history limit did not hold"

    step "back to English"
    click "page tab" "常规"
    click "combo box" "中文\(简体\)"
    click "list item" "English"
    ui find "combo box" "English" "$wait_s" >/dev/null || fail "English was not chosen"
    click "push button" "确定"
    poll_gone_window "^选项$" || fail "the options stay open"
    [ "$(comres_sql "select FC_VALUE from TB_SYSCONF where FC_NAME='USR.CurTrans'")" = 1033 ] ||
        fail "the language is not English (1033) again"

    step "change the password: a wrong old one first"
    local before
    before=$(sql "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.NbPassw'")
    click "push button" "关于.*"
    click "push button" "修改密码" "text" "网站"
    click "password text" "旧密码"
    type_text "not the password"
    keys Tab
    type_text "$new_password"
    keys Tab
    type_text "$new_password"
    click "push button" "修改密码" "password text" "旧密码"
    ui find "label" "旧密码不正确" "$wait_s" >/dev/null || fail "a wrong old password was not refused"
    keys Return
    ui gone "label" "旧密码不正确" "$wait_s" || fail "the refusal does not close"
    sql_is "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.NbPassw'" "$before" || fail "the password changed anyway"
    click "password text" "旧密码"
    retype "$password"
    click "push button" "修改密码" "password text" "旧密码"
    ui find "label" "密码修改成功" "$wait_s" >/dev/null || fail "the change was not confirmed"
    keys Return
    ui gone "password text" "旧密码" "$wait_s" || fail "the password dialog stays open"
    sql_is "select FC_VALUE from TB_SYSCONF where FC_NAME='SYS.NbPassw'" "$before" && fail "the stored hash did not change"
    expect_sql "the new password never in clear" \
        "select count(*) from TB_SYSCONF where instr(FC_VALUE, '$new_password') > 0" 0
    click "push button" "确定"
    quit_through_menu "退出.*"

    step "restart: English again, the old password refused, the new one taken"
    start_program
    focus_window "Open Notebase" >/dev/null
    enter_password "$password"
    ui find "*" ".*Invalid password.*" "$wait_s" >/dev/null || fail "the old password was taken"
    keys Return
    ui gone "*" ".*Invalid password.*" "$wait_s" || fail "the refusal does not close"
    enter_password "$new_password"
    main=$(main_window) || fail "the new password did not open the notebase"
    current_password=$new_password
    ui find "push button" "Prefence" "$wait_s" >/dev/null || fail "the tool bar is not in English again"

    step "the about box: product page and author profile"
    click "push button" "About"
    [ "$(ui text "text" "Web Site" "$wait_s")" = "https://www.vellumbook.org" ] || fail "no product page in the about box"
    click "page tab" "User Info"
    local field
    for field in "Author:Ada Walker" "E-mail:ada@example.org" "Telephone:+44 20 7946 0000" "IM Account:@ada:example.org" \
        "Company:Walker Seeds"; do
        # The node editor has an Author field too: the one beside the lock.
        click "text" "${field%%:*}" "push button" "Lock User Info"
        retype "${field#*:}"
    done
    click "push button" "Save" "push button" "Lock User Info"
    poll sql_is "select FC_AUTHOR||'|'||FC_AUTHEMAIL||'|'||FC_AUTHTELE||'|'||FC_AUTHIMACC from TB_DBSMRY where FN_DBSID=1" \
        "Ada Walker|ada@example.org|+44 20 7946 0000|@ada:example.org" || fail "the author profile was not saved"
    # Own kenbases are made and published only with a locked profile.
    click "push button" "Lock User Info"
    ui find "label" "Are you sure you will lock.*" "$wait_s" >/dev/null || fail "locking asks nothing"
    click "push button" "Yes"
    poll sql_is "select FB_AUTHLOCKED||'|'||FC_AUTHCOM from TB_DBSMRY where FN_DBSID=1" "1|Walker Seeds" ||
        fail "the author profile was not locked"
    click "push button" "OK"
    ui gone "page tab" "User Info" "$wait_s" || fail "the about box stays open"
}

# --- 2. import a folder of mixed files ---------------------------------------

# The import dialog's log (the largest text without a name) names AFile.
import_log_has() { document_text | grep -qF "$1"; }

# Takes the anchor the manager offers for a new row and closes its confirmation.
accept_anchor_offer() {
    ui find "label" "Do you want to create an anchor.*" "$wait_s" >/dev/null || fail "no anchor offered"
    click "push button" "Yes"
    ui find "label" "Anchor created.*" "$wait_s" >/dev/null || fail "the anchor was not confirmed"
    keys Return
    ui gone "label" "Anchor created.*" "$wait_s" || fail "the confirmation does not close"
}

step_new_kenbase() {
    step "a new kenbase from the kenbase manager, anchored in the temporary room"
    open_tool "Knowledge Package Management"
    click "push button" "Create Kenbase"
    focus_window "^Select File$" >/dev/null
    # The file name has the focus.
    retype "$kenbase"
    click "push button" "OK" "push button" "Cancel"
    accept_anchor_offer
    [ -f "$kenbase" ] || fail "no kenbase file $kenbase"
    # The author's GUID goes with it now; the rest of the profile when it is
    # published.
    expect_kb_sql "the kenbase's identity" \
        "select FC_FLAG||'|'||FC_NAME||'|'||FG_AUTHGUID||'|'||FN_KBOWNER from TB_DBSMRY where FN_DBSID=1" \
        "TKB@BRWTS|$kb_title|$(sql "select FG_AUTHGUID from TB_DBSMRY where FN_DBSID=1")|2"
    local guid
    guid=$(kb_guid)
    expect_sql "the kenbase registered as an own one" \
        "select count(*) from TB_DBSMRY where FG_DBGUID='$guid' and FN_KBOWNER=2" 1
    expect_sql "its anchor in the temporary room" \
        "select FC_TITLE||':'||FN_PNODEID from TB_KENNODE where FN_NODETYPE=23 and FG_REFDBGUID='$guid'" "$kb_title:-90"
}

step_import() {
    step "import a folder of mixed files below the kenbase's welcome node"
    click "page tab" "Ken Tree"
    open_kenbase
    click_kenbase_welcome 3
    poll popup_shown || fail "no popup menu on the kenbase's welcome node"
    menu_pick "Import From Files"
    focus_window "^Import From Files$" >/dev/null
    click "push button" "Add Folders"
    focus_window "^Choose the folder to import$" >/dev/null
    click "text" "Directory:"
    retype "$mixed"
    keys Return
    poll_gone_window "^Choose the folder to import$" || fail "the folder dialog stays open"
    # The unknown file is left out unless the whole tree is imported.
    click "table cell" "mixed"
    keys Right
    ui find "table cell" "Do not import" "$wait_s" >/dev/null || fail "the unknown file is not listed"
    popup_menu "table cell" "mixed" "table cell" "As Rich Text"
    menu_pick "Import All"
    ui find "table cell" "As Attachment" "$wait_s" >/dev/null || fail "Import All did not take the unknown file"
    if [ "$screenshot" = 1 ]; then
        mkdir -p "$root/docs"
        window_shot "$(window "^Import From Files$")" "$root/docs/import-dialog.png"
    fi
    click "push button" "Import"
    poll import_log_has "seeds.qqx" || fail "the import log does not reach the last file"
    local log_text line
    log_text=$(document_text)
    for line in "File As Rich Text success, file: $mixed" \
        "File As Image success, file: $mixed/flower.png" \
        "File As Rich Text success, file: $mixed/legacy.txt" \
        "File As Rich Text success, file: $mixed/notes.rtf" \
        "File As Web Archive success, file: $mixed/page.html" \
        "File import as attachment successed, file: $mixed/seeds.qqx"; do
        grep -qxF "$line" <<<"$log_text" || fail "the import log lacks: $line"
    done
    click "push button" "Close" "push button" "Import"
    poll_gone_window "^Import From Files$" || fail "the import dialog stays open"

    step "each file is the right kind of node, in the kenbase"
    expect_sql "nothing imported into the notebase" "select count(*) from TB_KENNODE where FC_TITLE='mixed'" 0
    local folder
    folder=$(kb_node_id mixed)
    expect_kb_sql "the folder below the welcome node" "select FN_PNODEID from TB_KENNODE where FN_NODEID=$folder" -1
    expect_kb_sql "node kinds" \
        "select group_concat(FC_TITLE||':'||FN_NODETYPE, ',') from (select FC_TITLE, FN_NODETYPE from TB_KENNODE
         where FN_PNODEID=$folder order by FN_SIBORD)" "flower:3,legacy:1,notes:1,page:2"
    local picture_size
    picture_size=$(stat -c %s "$mixed/flower.png")
    expect_kb_sql "the picture inside the RTF's body and the page's archive" \
        "select count(*) from TB_KENNODE n join TB_BLOB b on b.FN_BLOBID=n.FN_NODEDATA
         where n.FN_PNODEID=$folder and n.FC_TITLE in ('notes','page') and b.FN_ORIGSIZE > $picture_size" 2
    expect_kb_sql "the image stored as it was" \
        "select b.FN_ORIGSIZE from TB_KENNODE n join TB_BLOB b on b.FN_BLOBID=n.FN_NODEDATA where n.FN_NODEID=$(kb_node_id flower)" \
        "$picture_size"
    expect_kb_sql "the unknown file attached to the folder" \
        "select count(*) from TB_BLOB where FC_OWNER='TB_KENNODE.$folder' and FC_ORIGNAME='seeds.qqx' and FN_ORIGSIZE=3000" 1

    step "the legacy text reads right and the RTF shows its picture"
    show_imported
    select_node "legacy"
    keys F3
    ui find "page tab" "legacy" "$wait_s" >/dev/null || fail "legacy did not open"
    poll sh -c '[ "$1" = "$2" ]' _ "$(document_text)" "$(printf '花园笔记：玫瑰喜欢阳光，番茄需要每天浇水。\n秋天把落叶堆成堆肥，春天再撒到菜地里。\n')" ||
        fail "the legacy text reads: $(document_text)"
    select_node "notes"
    keys F3
    ui find "page tab" "notes" "$wait_s" >/dev/null || fail "notes did not open"
    # A picture stands in the text as the object replacement character.
    [ "$(document_text)" = "$(printf 'Sunflowers turn to follow the sun.\n\xef\xbf\xbc\n')" ] ||
        fail "the RTF's body reads: $(document_text)"
}

# --- 3. a folder anchor --------------------------------------------------------

step_folder_anchor() {
    step "a folder anchor on a folder of files"
    select_node "Templorary Room"
    # The insert menu: "Child Node", then the fifth type, the folder anchor.
    keys ctrl+Insert
    poll popups_shown 1 || fail "no insert menu"
    keys Down Down Right
    poll popups_shown 2 || fail "no node type menu"
    keys Down Down Down Down Return
    focus_window "^Folder Anchor Setting$" >/dev/null
    click "text" "Anchor Title"
    retype "Seed packets"
    click "text" "Anchored Folder"
    retype "$anchored"
    click "page tab" "Refresh Data"
    click "push button" "Refresh Current Folder"
    ui find "table cell" "b\.txt" "$wait_s" >/dev/null || fail "the first refresh plans no files"
    click "push button" "OK" "push button" "Cancel"
    poll_gone_window "^Folder Anchor Setting$" || fail "the anchor settings stay open"
    poll sql_is "select count(*) from TB_KENNODE where FC_TITLE='Seed packets'" 1 ||
        fail "no anchor node; folder anchors in the base: $(sql "select FN_NODEID||':'||FC_TITLE from TB_KENNODE where FN_NODETYPE=17")"
    local anchor
    anchor=$(node_id "Seed packets")
    expect_sql "the anchor" "select FN_NODETYPE||':'||FN_PNODEID from TB_KENNODE where FN_NODEID=$anchor" "17:-90"
    expect_sql "a node per file" \
        "select group_concat(FC_TITLE, ',') from (select FC_TITLE from TB_KENNODE where FN_PNODEID=$anchor order by FC_TITLE)" \
        "a.txt,b.txt"

    step "add and rename a file on disk; refresh plans and applies it"
    printf 'three\n' >"$anchored/c.txt"
    mv "$anchored/b.txt" "$anchored/bee.txt"
    select_node "Seed packets"
    click "push button" "Folder anchor settings"
    focus_window "^Folder Anchor Setting$" >/dev/null
    click "page tab" "Refresh Data"
    click "push button" "Refresh Current Folder"
    ui find "table cell" "c\.txt" "$wait_s" >/dev/null || fail "the refresh does not plan the new file"
    local plan
    plan=$(ui names "table cell" "$wait_s" | tr '\n' '|')
    case "$plan" in
        *"|bee.txt|Create Node|"*"|c.txt|Create Node|"*) ;;
        *) fail "the plan does not create the renamed and the new file: $plan" ;;
    esac
    click "push button" "OK" "push button" "Cancel"
    poll_gone_window "^Folder Anchor Setting$" || fail "the anchor settings stay open"
    expect_sql "the new files have nodes" \
        "select count(*) from TB_KENNODE where FN_PNODEID=$anchor and FC_TITLE in ('bee.txt','c.txt') and FN_NODETYPE=19" 2
}

# --- 4. publish the kenbase, register it on a second notebase ------------------

package="$work/data/GardenLore.v1.00.kbd"

step_publish() {
    step "publish the kenbase as a package"
    open_tool "Knowledge Package Management"
    ui find "table cell" "$kb_title" "$wait_s" "table column header" "Full Version" >/dev/null ||
        fail "the manager does not show the kenbase"
    click "push button" "Release Kenbase"
    ui find "label" "The product name can't be changed.*" "$wait_s" >/dev/null || fail "no word on the product name"
    click "push button" "Yes"
    ui find "label" "Please confirm all documents.*" "$wait_s" >/dev/null || fail "no question on open documents"
    click "push button" "Yes"
    choose_file "$package" "^Save As$"
    poll test -f "$package" || fail "no package $package"
    poll sql_is "select count(*) from TB_DBSMRY where FG_DBGUID='$(kb_guid)' and FN_KBOWNER=3 and FB_READONLY=1" 1 ||
        fail "no published record in the registry"
    # The manager packs with its 50 MiB span: one part, read back as a ZIP.
    local items
    items=$(/usr/bin/python3 -c 'import sys, zipfile; print(",".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$package") ||
        fail "the package does not read as a ZIP archive"
    [ "$items" = "GardenLore.v1.00.bwz,KbdProps" ] || fail "the package holds: $items"
}

step_register_package() {
    step "a second notebase registers the package"
    local notebase="$work/data/Reader.tnb" guid
    guid=$(kb_guid)
    start_program
    create_notebase "$notebase" "$password"
    main=$(main_window) || fail "no main window for $notebase"
    open_tool "Knowledge Package Management"
    click "push button" "Register Kenbase"
    focus_window "^Select File$" >/dev/null
    # The package's name has the focus; the kenbase's file follows it.
    retype "$package"
    click "push button" "OK" "push button" "Cancel"
    accept_anchor_offer
    expect_sql "the package's kenbase registered as other people's" \
        "select FN_KBOWNER from TB_DBSMRY where FG_DBGUID='$guid'" 1
    # The registry names a file beside the notebase relative to it.
    local extracted
    extracted=$(sql "select FC_DBFILE from TB_DBSMRY where FG_DBGUID='$guid'")
    case "$extracted" in
        /*) ;;
        *) extracted="$(dirname "$notebase")/$extracted" ;;
    esac
    [ -f "$extracted" ] || fail "no extracted kenbase $extracted"
    [ "$(sqlite3 "$extracted" "PRAGMA integrity_check")" = ok ] || fail "the extracted kenbase $extracted fails integrity_check"
    [ "$(sqlite3 "$extracted" "select count(*) from TB_KENNODE where FC_TITLE in ('mixed','flower','legacy','notes','page')")" = 5 ] ||
        fail "the extracted kenbase lacks the imported nodes"

    step "search the registered kenbase for a word of the imported page"
    click "page tab" "Search"
    click "combo box" "" "push button" "Predefined Search"
    type_text "moths"
    keys ctrl+Return
    ui find "table cell" "page" "$wait_s" "table column header" "DocBase" >/dev/null || fail "no hit for 'moths'"
    quit_through_menu
}

# --- 6. the Utility page ---------------------------------------------------------

# Opens the tool ATool from the Utility page's module list.
open_tool() {
    click "page tab" "Utility"
    local place
    place=$(ui find "table cell" "$1" "$wait_s" "table column header" "Module Name") || fail "no tool '$1'"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place click --repeat 2 --delay 80 1
    # A tool sheet grows the window as far as the screen holds it.
    keep_on_screen "$main"
}

step_utility() {
    step "the calculator: a formula with a parameter, kept in its recent list"
    open_tool "Super Calcuator"
    click "push button" "Add" "push button" "Save as user formula"
    type_text "Base"
    keys Return
    # From the name to the value column, then its editor.
    keys Right Right Right F2
    retype 2
    keys Return
    click "combo box" "" "push button" "="
    type_text "Power(Base,10)"
    keys Return
    poll sh -c '[ "$(/usr/bin/python3 "$1" text text "" 1 "push button" "=" 2>/dev/null)" = 1024 ]' _ "$here/ui.py" ||
        fail "the calculator did not answer 1024"
    if [ "$screenshot" = 1 ]; then
        mkdir -p "$root/docs"
        window_shot "$main" "$root/docs/utility-page.png"
    fi

    step "the unit converter: 1 Mile"
    open_tool "Universal Unit Transform"
    ui find "radio button" "Length" "$wait_s" >/dev/null || fail "the unit converter did not open"
    click "table cell" "Kilometer" "table cell" "Metric system"
    local i
    local before
    for i in 1 2 3 4 5; do
        ui find "table cell" "Mile" 1 "table cell" "English units|British.*|Imperial.*|.*" >/dev/null 2>&1 && break
        before=$(ui names "table cell" 1)
        keys Next
        # The page has turned once other cells show.
        poll sh -c '[ "$(/usr/bin/python3 "$1" names "table cell" 1 2>/dev/null)" != "$2" ]' _ "$here/ui.py" "$before" ||
            fail "the unit list does not turn its page"
    done
    click "table cell" "Mile"
    keys Right F2
    retype 1
    keys Return
    keys ctrl+Home
    poll sh -c '/usr/bin/python3 "$1" names "table cell" 1 2>/dev/null | grep -qx 1.609344' _ "$here/ui.py" ||
        fail "1 Mile is not shown as 1.609344 Kilometer"

    step "the translation editor: Chinese texts out to JSON and into German"
    open_tool "User Interface Translate"
    click "combo box" "From Language"
    keys Home Down Return
    ui find "combo box" "English" "$wait_s" "label" "From Language" >/dev/null || fail "English is not the source"
    click "combo box" "Target Language"
    # The language list: Deutsch ... 中文(简体), 中文(繁體), 日本語.
    keys End Up Up Return
    ui find "combo box" "中文\(简体\)" "$wait_s" "label" "Target Language" >/dev/null || fail "Chinese is not the target"
    click "page tab" "Author Info"
    click "push button" "Refresh Author Info"
    click "push button" "Export"
    choose_file "$work/data/zh.json" "^Export$"
    poll test -s "$work/data/zh.json" || fail "no JSON file written"
    local count
    count=$(/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["FN_LCID"], len(d["TB_UITEXT"]) - 1)' "$work/data/zh.json") ||
        fail "the JSON file does not parse"
    [ "$count" = "2052 $(comres_sql "select count(*) from TB_UITEXT where FN_LCID=2052")" ] ||
        fail "the JSON file holds: $count"
    # The file names its language; the translator makes it a German one.
    sed 's/"FN_LCID":2052/"FN_LCID":1031/' "$work/data/zh.json" >"$work/data/de.json"
    click "combo box" "中文\(简体\)" "label" "Target Language"
    keys Home Return
    ui find "combo box" "Deutsch" "$wait_s" "label" "Target Language" >/dev/null || fail "German is not the target"
    click "push button" "Import" "push button" "Export"
    choose_file "$work/data/de.json" "^Import$"
    click "push button" "Save" "push button" "Export"
    # Texts travel trimmed.
    poll sh -c '[ "$(sqlite3 "$1" "select count(*) from TB_UITEXT t join TB_UITEXT z on z.FN_INFOID=t.FN_INFOID and z.FN_LCID=2052
          and trim(z.FC_TEXT, char(32,9,10,13))=t.FC_TEXT where t.FN_LCID=1031")" = "$2" ]' \
        _ "$comres" "${count#* }" || fail "the German texts are not the Chinese ones"

    if [ "$screenshot" = 1 ]; then
        step "screenshot of the kenbase manager"
        open_tool "Knowledge Package Management"
        sleep 1
        window_shot "$main" "$root/docs/kenbase-manager.png"
    fi
}

# --- 7. quick access, super paste, then quit by the tool bar and start again ----

step_quick_access() {
    step "a quick-access entry"
    click "page tab" "Ken Tree"
    show_imported
    select_node "notes"
    popup_menu "table cell" "notes" "table column header" "Remark"
    menu_pick "Set as Often used"
    local notes_id
    notes_id=$(kb_node_id notes)
    # Group 0: often used without a group (the recent list, -1, holds notes
    # since it was opened).
    poll sql_is "select count(*) from TB_QAITEM where FN_QAGID=0 and FN_REFNODEID=$notes_id and FG_REFDBGUID='$(kb_guid)'" 1 ||
        fail "no often-used entry for notes: $(sql "select FN_QAGID||':'||FC_NAME from TB_QAITEM")"
}

# The node super paste makes: its title from the first line of notes, its
# body from the first line of legacy.
pasted_title="Sunflowers turn to follow the sun."
pasted_body="花园笔记：玫瑰喜欢阳光，番茄需要每天浇水。"

# Opens the imported document ATitle and copies its first line with the keys.
copy_first_line() {
    select_node "$1"
    keys F3
    ui find "page tab" "$1" "$wait_s" >/dev/null || fail "$1 did not open"
    click_largest "text" ""
    keys ctrl+Home shift+End ctrl+c
}

step_super_paste() {
    step "super paste: a node from two copied texts"
    click "push button" "Prefence"
    focus_window "^Options$" >/dev/null
    click "page tab" "Super Paste"
    click "push button" "Start Clipboard Monitor"
    ui find "push button" "Stop Clipboard Monitor" "$wait_s" >/dev/null || fail "the clipboard monitor did not start"
    click "push button" "OK" "push button" "Cancel"
    poll_gone_window "^Options$" || fail "the options stay open"
    copy_first_line notes
    copy_first_line legacy
    select_node "Welcom"
    popup_menu "table cell" "Welcom" "table column header" "Remark"
    menu_pick "Paste Node"
    menu_pick "Super Paste"
    focus_window "^Super Paste$" >/dev/null
    # The first snapshot's plain text becomes the title, the second's rich
    # text the body: each row's "Copy To" cell takes the part typed into its
    # list.
    click_in_column "Copy To.*" "Plain Text"
    type_text "Title"
    keys Return
    click_in_column "Copy To.*" "Rich Format Text" --last
    type_text "Body"
    keys Return
    local cells
    cells=$(ui names "table cell" "$wait_s" | tr '\n' '|')
    case "$cells" in
        *"|Clipboard SnapShot 1||Plain Text|Title|"*"|Clipboard SnapShot 2||"*"|Rich Format Text|Body|"*) ;;
        *) fail "the parts are not mapped: $cells" ;;
    esac
    click "radio button" "After Current Node"
    click "push button" "OK" "push button" "Close"
    poll sql_is "select count(*) from TB_KENNODE where FC_TITLE='$pasted_title'" 1 || fail "super paste made no node"
    # The used snapshots leave; the dialog stays for the next node.
    ui gone "table cell" "Clipboard SnapShot.*" "$wait_s" || fail "the used snapshots stay"
    click "push button" "Close" "push button" "OK"
    poll_gone_window "^Super Paste$" || fail "the super paste dialog stays open"
    local id
    id=$(node_id "$pasted_title")
    expect_sql "a rich-text node after the welcome node, with a body" \
        "select n.FN_NODETYPE||':'||n.FN_PNODEID||':'||(n.FN_SIBORD > w.FN_SIBORD)||':'||b.FC_OWNER
         from TB_KENNODE n join TB_BLOB b on b.FN_BLOBID=n.FN_NODEDATA, TB_KENNODE w
         where n.FN_NODEID=$id and w.FN_NODEID=$(node_id Welcom)" "1:0:1:TB_KENNODE.$id.FN_NODEDATA"
}

step_restart() {
    step "quit through the tool bar's Exit and start again: everything is there"
    quit_through_menu
    expect_sql "the calculator's recent list stored with its sheet" "select count(*) from TB_BLOB where FN_BLOBID=-35" 1
    start_and_open "$current_password"
    click "push button" "Often Used Node"
    poll popup_shown || fail "the often-used menu does not open"
    menu_pick "notes"
    ui find "page tab" "notes" "$wait_s" >/dev/null || fail "the often-used entry does not open notes"
    expect_kb_sql "the imported nodes" "select count(*) from TB_KENNODE where FN_PNODEID=$(kb_node_id mixed)" 4
    expect_sql "the anchored files" "select count(*) from TB_KENNODE where FN_PNODEID=$(node_id 'Seed packets')" 4
    # The tab shows the start of a long title.
    select_node "$pasted_title"
    keys F3
    ui find "page tab" "Sunflowers.*" "$wait_s" >/dev/null || fail "the pasted node did not open"
    poll sh -c '[ "$(/usr/bin/python3 "$1" text text "" 1 --largest 2>/dev/null)" = "$2" ]' _ "$here/ui.py" "$pasted_body" ||
        fail "the pasted body reads: $(document_text)"
    quit_through_menu
}

# --- 5. upgrade an old kenbase and vacuum the notebase from the open dialog -----

# An own kenbase of an older layout, made from the schema scripts as the
# build makes the template, then set back as bases of 2015 looked.
make_old_kenbase() {
    local schema="$root/resources/schema"
    cat "$schema/settings.sql" "$schema/base_tables.sql" "$schema/base_rows.sql" "$schema/kenbase_rows.sql" \
        "$schema/base_triggers.sql" | sqlite3 -batch "$1" >/dev/null || fail "could not make a kenbase"
    sqlite3 -batch "$1" "
        INSERT INTO TB_DBSMRY (FN_DBSID, FC_FLAG, FG_DBGUID, FC_NAME, FG_AUTHGUID, FN_KBOWNER)
          VALUES (1, 'TKB@BRWTS', '{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}', 'old kenbase',
                  '{22222222-2222-2222-2222-222222222222}', 2);
        PRAGMA journal_mode=DELETE;
        drop table TB_UFCFG;
        drop table TB_FOLDERANCHCFG;
        CREATE TABLE TB_UITEXT (FN_TEXTID INTEGER PRIMARY KEY);
        CREATE TABLE TB_METAINFO (FN_INFOID INTEGER PRIMARY KEY);
        CREATE VIEW VW_CURRTEXT AS SELECT * FROM TB_UITEXT;
        CREATE TABLE TB_LOG (FN_ID INTEGER PRIMARY KEY);
        CREATE VIEW VW_DBSMRY12 AS SELECT * FROM TB_DBSMRY WHERE FN_KBOWNER IN (1, 2);
        INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE) VALUES (500, 0, 'old file', 20);
        UPDATE TB_SYSCONF SET FC_VALUE='20150727' WHERE FC_NAME='SV.KBT';" >/dev/null || fail "could not age the kenbase"
}

# Picks AAction ("Upgrade Docbase", "Vacuum Docbase") from the drop-down of
# the open dialog's OK for the file AFile.
maintain_from_dialog() {
    click "combo box" ".*" "label" "File Name"
    retype "$2"
    click "push button" "Upgrade or vacuum the notebase"
    poll popup_shown || fail "the maintenance menu does not open"
    menu_pick "$1"
}

integrity() { sqlite3 -batch -noheader "$1" "PRAGMA integrity_check"; }

step_maintenance() {
    step "upgrade an old kenbase from the open dialog"
    local kenbase="$work/data/Old.tkb"
    make_old_kenbase "$kenbase"
    start_program
    focus_window "Open Notebase" >/dev/null
    maintain_from_dialog "Upgrade Docbase" "$kenbase"
    ui find "label" "Upgrade Successfully.*" "$wait_s" >/dev/null || fail "no report of a successful upgrade"
    keys Return
    [ "$(sqlite3 "$kenbase" "select FC_VALUE from TB_SYSCONF where FC_NAME='SV.KBT'")" = 20160220 ] ||
        fail "the kenbase is not at the current version"
    [ "$(sqlite3 "$kenbase.bak" "select FC_VALUE from TB_SYSCONF where FC_NAME='SV.KBT'")" = 20150727 ] ||
        fail "the previous kenbase is not kept as .bak"
    [ "$(integrity "$kenbase")" = ok ] || fail "the upgraded kenbase fails integrity_check"
    [ "$(sqlite3 "$kenbase" "select count(*) from sqlite_master where name in ('TB_UFCFG','TB_FOLDERANCHCFG')
          or name in ('TB_UITEXT','TB_METAINFO','VW_CURRTEXT','TB_LOG','VW_DBSMRY12')")" = 2 ] ||
        fail "the upgraded kenbase has not the current tables"

    step "vacuum the notebase from the open dialog"
    # A small threshold, so the vacuum moves the larger bodies out of the file.
    sql "update TB_DBSMRY set FN_ESTHRESHOD=20000 where FN_DBSID=1" || fail "could not lower the threshold"
    maintain_from_dialog "Vacuum Docbase" "$notebase"
    ui find "label" "Vacuum finished.*" "$wait_s" >/dev/null || fail "no report of a finished vacuum"
    keys Return
    [ "$(integrity "$notebase")" = ok ] || fail "the vacuumed notebase fails integrity_check"
    expect_sql "large blobs moved out" "select count(*) from TB_BLOB where FN_SAVEMODE=2 and FN_PKGSIZE > 20000" \
        "$(sql "select count(*) from TB_BLOB where FN_PKGSIZE > 20000")"
    local blob size missing=0
    while IFS='|' read -r blob size; do
        [ -n "$blob" ] || continue
        [ "$(stat -c %s "$work/data/SecondHour.txs/$blob.txf" 2>/dev/null)" = "$size" ] ||
            missing=$((missing + 1))
    done < <(sql "select FG_BLOBGID, FN_PKGSIZE from TB_BLOB where FN_SAVEMODE=2")
    [ "$missing" = 0 ] || fail "$missing external blob files are missing or of the wrong size"

    step "open the vacuumed notebase: the schema holds and every body reads"
    enter_password "$current_password"
    main=$(main_window) || fail "the vacuumed notebase does not open"
    show_imported
    local title
    for title in legacy notes; do
        select_node "$title"
        keys F3
        ui find "page tab" "$title" "$wait_s" >/dev/null || fail "$title did not open after the vacuum"
    done
    [ "$(document_text)" = "$(printf 'Sunflowers turn to follow the sun.\n\xef\xbf\xbc\n')" ] ||
        fail "the RTF's body reads after the vacuum: $(document_text)"
    quit_through_menu
}

make_files
log "program: $exe"
log "out: $out"
ui bus || fail "the accessibility bus does not start"

step_first_start
step_preferences
step_new_kenbase
step_import
step_folder_anchor
step_publish
step_utility
quit_through_menu
step_register_package
step_maintenance
start_and_open "$current_password"
step_quick_access
step_super_paste
step_restart

log "PASSED: the second hour walked through"
exit 0
