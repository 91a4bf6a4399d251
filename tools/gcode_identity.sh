#!/usr/bin/env bash
# Checks that a change leaves the G-code of the bundled printers as it was.
#   tools/gcode_identity.sh save  FOLDER   before the change: writes the G-code
#   tools/gcode_identity.sh check FOLDER   after it: writes it again and compares
# The G-code is that of bench/FDMEndToEndPrinters.cpp (a 20 mm cube with every
# printer, profile and material, with and without settings of the user),
# built in ./build. Only the line holding the time of writing may differ.
set -euo pipefail
mode=${1:-}
folder=${2:-}
if [[ -z "$folder" || ( "$mode" != save && "$mode" != check ) ]]; then
  echo "usage: $0 save|check FOLDER" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
ninja -C "$root/build" -j4 bench_FDMEndToEndPrinters >/dev/null
target="$folder"
if [[ "$mode" == check ]]; then
  target=$(mktemp -d)
  trap 'rm -rf "$target"' EXIT
fi
rm -rf "$target" && mkdir -p "$target"
ZZ_GCODE_SNAPSHOTS="$target" "$root/build/bench/bench_FDMEndToEndPrinters" >/dev/null 2>&1
count=$(ls "$target" | wc -l)
if [[ "$mode" == save ]]; then
  echo "saved $count G-code files in $folder"
  exit 0
fi
stamp='^; <Korvan [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9:]{8}>$'
failed=0
for f in "$folder"/*.gcode; do
  name=$(basename "$f")
  if [[ ! -f "$target/$name" ]]; then
    echo "missing: $name"
    failed=1
  elif ! cmp -s <(grep -Ev "$stamp" "$f") <(grep -Ev "$stamp" "$target/$name"); then
    echo "differs: $name"
    failed=1
  fi
done
if [[ $(ls "$folder" | wc -l) != "$count" ]]; then
  echo "the number of files differs: $(ls "$folder" | wc -l) before, $count now"
  failed=1
fi
[[ $failed == 0 ]] && echo "identical: $count G-code files"
exit $failed
