#!/bin/bash
# Times, in the real window, the first full-text search of a session and the
# exit right after it: starts the program on a virtual X server with the
# given program folder, opens the notebase through the open dialog, types a
# word into the search panel, presses Ctrl+Enter, and once the search is done
# clicks the tool bar's Exit (with --warm, after that many searches more of
# the same word, each timed alike). Each run prints when the first hit showed and
# when the search was done (from the key), when the main window was gone and
# when the process had ended (from the click), the text-bag rows stored after
# the run, and the machine's load. Not a test: nothing here passes or fails
# on time.
#
#   tools/e2e/measure-search-exit.sh --home DIR --notebase FILE --password PW
#       [--word WORD] [--runs N] [--warm N] [--restore DIR] [--exe PATH] [--out DIR]
#
# --home      the program folder (VELLUMBOOK_HOME), holding TsComRes.db3
# --notebase  the notebase to open (it must have a password)
# --password  its password
# --word      the word to search for (default: vellum)
# --runs      how many runs (default: 3)
# --warm      how many searches follow the first before the exit (default: 0)
# --restore   a folder holding copies of TsComRes.db3, TsComRes.txs and the
#             notebase file: each run starts from them (a run changes the
#             stored search cache)
# --exe, --out as for the walks (walk-lib.sh)

walk_name=measure-search-exit
lib_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --home) export MEASURE_HOME=$2; shift 2 ;;
        --notebase) export MEASURE_NOTEBASE=$2; shift 2 ;;
        --password) export MEASURE_PASSWORD=$2; shift 2 ;;
        --word) export MEASURE_WORD=$2; shift 2 ;;
        --runs) export MEASURE_RUNS=$2; shift 2 ;;
        --warm) export MEASURE_WARM=$2; shift 2 ;;
        --restore) export MEASURE_RESTORE=$2; shift 2 ;;
        *) lib_args+=("$1"); shift ;;
    esac
done
if [ -z "${MEASURE_HOME:-}" ] || [ -z "${MEASURE_NOTEBASE:-}" ] || [ -z "${MEASURE_PASSWORD:-}" ]; then
    echo "give --home, --notebase and --password" >&2
    exit 2
fi
set -- "${lib_args[@]}"
# shellcheck source=walk-lib.sh
. "$(cd "$(dirname "$0")" && pwd)/walk-lib.sh"

export VELLUMBOOK_HOME
VELLUMBOOK_HOME=$(realpath "$MEASURE_HOME")
notebase=$(realpath "$MEASURE_NOTEBASE")
word=${MEASURE_WORD:-vellum}
runs=${MEASURE_RUNS:-3}
warm=${MEASURE_WARM:-0}

restore() {
    local from=$1 name
    name=$(basename "$notebase")
    rm -rf "$VELLUMBOOK_HOME/TsComRes.txs" "$VELLUMBOOK_HOME"/TsComRes.db3-* "$notebase"-wal "$notebase"-shm
    cp -a "$from/TsComRes.db3" "$VELLUMBOOK_HOME/" || fail "no TsComRes.db3 in $from"
    cp -a "$from/TsComRes.txs" "$VELLUMBOOK_HOME/" || fail "no TsComRes.txs in $from"
    cp -a "$from/$name" "$notebase" || fail "no $name in $from"
    sync
}

stored_rows() {
    sqlite3 -batch -noheader "$VELLUMBOOK_HOME/TsComRes.db3" \
        "select count(*) from TB_BLOB where FN_BDT=8; select count(*) from TB_BLOB where FN_BDT=12" | paste -sd/
}

log "program: $exe"
log "program folder: $VELLUMBOOK_HOME; notebase: $notebase; word: $word"
ui bus || fail "the accessibility bus does not start"

for run in $(seq 1 "$runs"); do
    [ -n "${MEASURE_RESTORE:-}" ] && restore "$MEASURE_RESTORE"
    step "run $run: open the notebase"
    before=$(stored_rows)
    start_program
    focus_window "Open Notebase" >/dev/null
    click "combo box" ".*"
    retype "$notebase"
    enter_password "$MEASURE_PASSWORD"
    main=$(window "$(main_title)") || fail "no main window for $notebase"

    step "run $run: search and exit"
    click "page tab" "Search"
    click "combo box" "" "push button" "Predefined Search"
    type_text "$word"
    place=$(ui find "push button" "Exit" "$wait_s") || fail "no Exit button"
    # shellcheck disable=SC2086
    xdotool mousemove --sync $place
    load=$(uptime | sed 's/.*load average: //')
    figures=$(/usr/bin/python3 "$here/measure_search_exit.py" "$pid" "$main" $place "$warm") || fail "the measure failed"
    expect_program_end
    log "   run $run: $figures; text/title rows $before -> $(stored_rows), files $(find "$VELLUMBOOK_HOME/TsComRes.txs" -type f | wc -l); load $load"
done
log "program output: $out/program.log"
exit 0
