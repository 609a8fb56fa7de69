#!/usr/bin/env bash
# Checks that every .exe, .dll and .qm of a laid-out Windows program folder is
# covered by the notice list, and that the notices it names are in the
# folder's licenses\; prints, for README.txt, one line per shipped file with
# its notices.
#   check-notices.sh FOLDER NOTICES.tsv
# Exits 1, naming each fault, when a file is missing from the list or a notice
# from licenses\.
set -euo pipefail
folder=$1 list=$2
declare -A notices=()
while IFS=$'\t' read -r file names; do
  [[ -z $file || $file == \#* ]] && continue
  notices[$file]=$names
done < "$list"

faults=()
lines=()
while read -r file; do
  file=${file#./}
  if [ -z "${notices[$file]+set}" ]; then
    faults+=("$file: not in $(basename "$list"); add it with the notices of what it contains")
    continue
  fi
  for name in ${notices[$file]}; do
    [ -f "$folder/licenses/$name" ] || faults+=("$file: licenses/$name is missing")
  done
  lines+=("${file//\//\\}: ${notices[$file]}")
done < <(cd "$folder" && find . -path ./licenses -prune -o -type f \
  \( -iname '*.exe' -o -iname '*.dll' -o -iname '*.qm' \) -print | LC_ALL=C sort)

if [ ${#faults[@]} -gt 0 ]; then
  printf '%s\n' "${faults[@]}" >&2
  exit 1
fi
printf '%s\n' "${lines[@]}"
