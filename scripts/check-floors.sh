#!/usr/bin/env bash
# Fails when a file includes a file of the project that its folder may not
# include. The plug-in's folders are floors, from the bottom: geodesy/,
# grid/, layers/, plugin/. Each may include its own folder and those the
# table of ARCHITECTURE.md names, which are below it, and two headers taken
# from above by design: grid/ takes layers/layer_kind.h (a grid is built for
# a kind of layer), layers/ takes plugin/velkor_data.h (the host's records,
# which the layers work on). Nothing of the plug-in includes from the rest
# of the project (tests, tools). The host side holds the same way, room by
# room: host_common/, the rooms of host/, then those of render/ and serve/,
# each of which sees host/ but never the other tool. System headers and the
# generated build settings are no files of the project and pass.
# Usage: scripts/check-floors.sh [SOURCE_ROOT]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
floors=(geodesy grid layers plugin host_common
  host/options host/codecs host/sources host/session
  render/outputs render/cli
  serve/ops serve/wms serve/map serve/page serve/service serve/http serve/cli)

# The host's records, the loader and the provider's facts as the plug-in
# defines them, which every host room may take.
host_base='host_common/* plugin/velkor_data.h grid/tile_span_table.h layers/placeholder_sizes.h'
host_all="host/* $host_base"

# What FLOOR may include, as patterns of paths from the root.
may_include() {
  case $1 in
    geodesy) echo 'geodesy/*' ;;
    grid) echo 'grid/* geodesy/* layers/layer_kind.h' ;;
    layers) echo 'layers/* grid/* plugin/velkor_data.h' ;;
    plugin) echo 'plugin/* layers/* grid/* geodesy/*' ;;
    host_common) echo "$host_base" ;;
    host/options) echo 'host/options/*' ;;
    host/codecs) echo 'host/codecs/*' ;;
    host/sources) echo "host/sources/* host/codecs/* $host_base" ;;
    host/session) echo "host/session/* host/sources/* host/codecs/* $host_base" ;;
    render/outputs) echo "render/outputs/* $host_all" ;;
    render/cli) echo "render/cli/* render/outputs/* $host_all" ;;
    serve/ops) echo 'serve/ops/*' ;;
    serve/wms) echo "serve/wms/* $host_all" ;;
    serve/map) echo "serve/map/* serve/wms/* $host_all" ;;
    serve/page) echo "serve/page/* serve/wms/* $host_all" ;;
    serve/service) echo "serve/service/* serve/map/* serve/wms/* $host_all" ;;
    serve/http) echo "serve/http/* serve/service/* serve/page/* serve/map/* serve/wms/* serve/ops/* $host_all" ;;
    serve/cli) echo "serve/* $host_all" ;;
  esac
}

faults=0
files=0
for floor in "${floors[@]}"; do
  [[ -d $root/$floor ]] || continue
  read -r -a allowed <<<"$(may_include "$floor")"
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    rel=${file#"$root"/}
    while IFS=: read -r line target; do
      # As the compiler looks for a file of ours: beside the including file
      # first, then from the root.
      resolved=
      for candidate in "$(dirname "$rel")/$target" "$target"; do
        normal=$(realpath -m --relative-to="$root" "$root/$candidate")
        if [[ $normal != ../* && -f $root/$normal ]]; then
          resolved=$normal
          break
        fi
      done
      [[ -z $resolved ]] && continue
      ok=false
      for pattern in "${allowed[@]}"; do
        # shellcheck disable=SC2053  # the pattern is meant to match
        [[ $resolved == $pattern ]] && ok=true
      done
      if ! $ok; then
        echo "$rel:$line: includes $resolved; $floor/ may include only ${allowed[*]}" >&2
        faults=$((faults + 1))
      fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
      sed -E 's/^([0-9]+):[^"<]*["<]([^">]*)[">].*/\1:\2/')
  done < <(find "$root/$floor" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0)
done

if ((files == 0)); then
  echo "check-floors: no sources under $root" >&2
  exit 2
fi
if ((faults > 0)); then
  echo "check-floors: $faults include(s) off the floors in $files files" >&2
  exit 1
fi
echo "check-floors: $files files, every include on the floors"
