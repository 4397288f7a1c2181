#!/usr/bin/env bash
# Fails when a file of the plug-in includes from a floor above its own, or
# from anywhere of the project outside the plug-in. The floors from the
# bottom: geodesy/, grid/, layers/, plugin/. Taken from above by design, and
# nothing else: grid/ takes layers/layer_kind.h (a grid is built for a kind
# of layer), layers/ takes plugin/velkor_data.h (the host's records, which
# the layers work on). Headers of the system and the generated build settings
# are not the project's files and pass.
# Usage: scripts/check-floors.sh [SOURCE_ROOT]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
floors=(geodesy grid layers plugin)

floor_of() {  # the floor's number, or nothing for a path outside the floors
  local i
  for i in "${!floors[@]}"; do
    if [[ $1 == "${floors[$i]}"/* ]]; then
      echo "$i"
      return
    fi
  done
  return 0
}

allowed_from_above() {  # FLOOR PATH
  case "$1:$2" in
    grid:layers/layer_kind.h | layers:plugin/velkor_data.h) return 0 ;;
  esac
  return 1
}

faults=0
files=0
for floor in "${floors[@]}"; do
  own=$(floor_of "$floor/")
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    rel=${file#"$root"/}
    while IFS=: read -r line target; do
      # As the compiler looks: beside the including file first (quotes only),
      # then from the root.
      resolved=
      for candidate in "$(dirname "$rel")/$target" "$target"; do
        normal=$(realpath -m --relative-to="$root" "$root/$candidate")
        if [[ -e $root/$normal && $normal != ../* ]]; then
          resolved=$normal
          break
        fi
      done
      [[ -z $resolved ]] && continue
      theirs=$(floor_of "$resolved")
      if [[ -z $theirs ]]; then
        echo "$rel:$line: includes $resolved, which is outside the plug-in's floors" >&2
      elif ((theirs > own)) && ! allowed_from_above "$floor" "$resolved"; then
        echo "$rel:$line: includes $resolved from ${floors[$theirs]}/, above $floor/" >&2
      else
        continue
      fi
      faults=$((faults + 1))
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
      sed -E 's/^([0-9]+):[^"<]*["<]([^">]*)[">].*/\1:\2/')
  done < <(find "$root/$floor" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0)
done

if ((files == 0)); then
  echo "check-floors: no sources under $root" >&2
  exit 2
fi
if ((faults > 0)); then
  echo "check-floors: $faults include(s) across the floors in $files files" >&2
  exit 1
fi
echo "check-floors: $files files, every include on or below its floor"
