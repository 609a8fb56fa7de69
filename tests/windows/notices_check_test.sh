#!/usr/bin/env bash
# packaging/windows/check-notices.sh on small program folders: it must refuse
# a shipped file the notice list lacks and a notice licenses\ lacks, and list
# what it ships.
#   notices_check_test.sh CHECK_NOTICES_SH
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

printf '%s\n' '# comment' 'prog.exe	A.txt' 'plugins/p.dll	A.txt B.txt' 'tr/ja.qm	B.txt' > "$work/list.tsv"
# The base folder: every library file listed, every notice there, and a file
# that is no library. Each case changes it, then names the exit status and a
# text of the output (stdout on success, stderr on failure).
make_folder() {
  rm -rf "$work/f" && mkdir -p "$work/f/licenses" "$work/f/plugins" "$work/f/tr"
  touch "$work/f/prog.exe" "$work/f/plugins/p.dll" "$work/f/tr/ja.qm" "$work/f/deck.xlsx" \
    "$work/f/licenses/A.txt" "$work/f/licenses/B.txt"
}
run_case() {
  local what=$1 expect_status=$2 expect_text=$3
  "$check" "$work/f" "$work/list.tsv" > "$work/out" 2> "$work/err"
  local status=$?
  [ "$status" -eq "$expect_status" ] || fail "$what: exit $status, expected $expect_status"
  grep -qF -- "$expect_text" "$work/out" "$work/err" || fail "$what: no '$expect_text' in: $(cat "$work/out" "$work/err")"
}

make_folder
run_case "every file listed" 0 'plugins\p.dll: A.txt B.txt'
grep -q deck.xlsx "$work/out" && fail "a workbook is not a library file"

make_folder && touch "$work/f/plugins/New.DLL"
run_case "a DLL the list lacks (any letter case)" 1 'plugins/New.DLL: not in list.tsv'

make_folder && touch "$work/f/tr/en.qm"
run_case "a translation the list lacks" 1 'tr/en.qm: not in list.tsv'

make_folder && rm "$work/f/licenses/B.txt"
run_case "a notice licenses lacks" 1 'tr/ja.qm: licenses/B.txt is missing'

make_folder && touch "$work/f/licenses/helper.exe"
run_case "licenses itself is not checked" 0 'prog.exe: A.txt'

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $(( failures > 0 ))
