#!/usr/bin/env bash
# The picture of the imports, drawn from the code's #include lines.
#
#   scripts/include_graph.sh              Graphviz dot on standard output
#   scripts/include_graph.sh --svg FILE   the same drawn as SVG into FILE
#                                         (installs graphviz when dot is missing)
#   scripts/include_graph.sh --check      every arrow that runs against the
#                                         floors, on standard error; fails when
#                                         there is one
#
# One node a folder (a floor), one arrow for each pair of folders that an
# include line joins. The floors, top-down:
#   pgp/:      cli, commands, formats, listing, driver, output, base
#   src/:      app, commands, screens, then console, config and message
#   beneath both: platform/, then common/
# An arrow may run down or sideways within a floor, never up; nothing in
# pgp/ reaches into src/ nor src/ into pgp/; platform/ and common/ call no
# program. Tests count as their folder's code, except the test-only folders
# (pgp/e2e, tests/), which stand above everything and are not drawn.
set -euo pipefail

# SEALKIT_SOURCE_ROOT: another tree to read (the check's own test).
root=${SEALKIT_SOURCE_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
mode=dot
svg_out=
case "${1:-}" in
  --check) mode=check ;;
  --svg) mode=svg; svg_out=${2:?"--svg needs a file"} ;;
  "") ;;
  *) echo "usage: $0 [--check | --svg FILE]" >&2; exit 2 ;;
esac

# The floor of a folder: a larger number stands higher. Folders of one
# program share a "side" so that the two programs never meet.
floor_of() {
  case "$1" in
    pgp/cli) echo "pgp 7" ;;
    pgp/commands) echo "pgp 6" ;;
    pgp/formats) echo "pgp 5" ;;
    pgp/listing) echo "pgp 4" ;;
    pgp/driver) echo "pgp 3" ;;
    pgp/output) echo "pgp 2" ;;
    pgp/base) echo "pgp 1" ;;
    src/app) echo "src 7" ;;
    src/commands) echo "src 6" ;;
    src/screens) echo "src 5" ;;
    src/console | src/config | src/message) echo "src 4" ;;
    platform) echo "shared 0" ;;
    common) echo "shared -1" ;;
    *) echo "" ;;
  esac
}

# Where an include's text leads, as a folder, from the file that has it.
# pgp/ files name pgp's folders from pgp/; src/ files from src/; both name
# platform/ from the top and common/ by its headers' names alone.
target_of() {
  local side=$1 text=$2
  case "$text" in
    platform/*) echo platform ;;
    */*)
      local first=${text%%/*}
      if [[ -d "$root/$side/$first" ]]; then echo "$side/$first"; return; fi
      # A folder of the other program: the arrow this check exists for.
      local other=src
      [[ $side == src ]] && other=pgp
      if [[ -d "$root/$other/$first" && -e "$root/$other/$text" ]]; then echo "$other/$first"; return; fi
      echo "" ;;
    # common/ is named by its headers alone.
    *) if [[ -e "$root/common/$text" ]]; then echo common; else echo ""; fi ;;
  esac
}

declare -A count=()
bad=0
cd "$root"
while IFS= read -r file; do
  folder=${file%/*}
  case "$folder" in
    pgp/* | src/*) side=${folder%%/*}; folder=$(cut -d/ -f1-2 <<<"$folder") ;;
    platform*) side=platform; folder=platform ;;
    common*) side=common; folder=common ;;
  esac
  from=$(floor_of "$folder")
  [[ -z $from ]] && continue
  while IFS= read -r text; do
    [[ -z $text ]] && continue
    # A path that leaves its program by name (src/..., pgp/...) is the same
    # arrow as one through the include path.
    case "$text" in
      src/*/*) to=src/$(cut -d/ -f2 <<<"$text") ;;
      pgp/*/*) to=pgp/$(cut -d/ -f2 <<<"$text") ;;
      *) case $side in
           pgp | src) to=$(target_of "$side" "$text") ;;
           *) to=$(target_of platform "$text") ;;
         esac ;;
    esac
    [[ -z $to || $to == "$folder" ]] && continue
    dest=$(floor_of "$to")
    [[ -z $dest ]] && continue
    count["$folder -> $to"]=$(( ${count["$folder -> $to"]:-0} + 1 ))
    read -r from_side from_floor <<<"$from"
    read -r to_side to_floor <<<"$dest"
    if [[ $to_side != shared && $to_side != "$from_side" ]] ||
       [[ $from_side == shared && $to_side != shared ]] ||
       (( to_floor > from_floor )); then
      echo "upward: $file includes \"$text\" ($folder -> $to)" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find pgp src platform common -type f \( -name '*.h' -o -name '*.cc' \) -not -path 'pgp/e2e/*' | sort)

if [[ $mode == check ]]; then
  if (( bad )); then
    echo "include_graph: an include runs against the floors (see above)" >&2
    exit 1
  fi
  echo "include_graph: ${#count[@]} arrows between folders, none upward"
  exit 0
fi

emit_dot() {
  echo 'digraph includes {'
  echo '  rankdir=TB; node [shape=box, fontname="Helvetica"];'
  local side
  for side in pgp src; do
    echo "  subgraph cluster_$side { label=\"$side/\";"
    for folder in $(printf '%s\n' "${!count[@]}" | tr ' ' '\n' | grep "^$side/" | sort -u); do
      echo "    \"$folder\";"
    done
    echo '  }'
  done
  echo '  subgraph cluster_shared { label="both programs"; "platform"; "common"; }'
  local edge
  while IFS= read -r edge; do
    [[ -z $edge ]] && continue
    local a=${edge%% -> *} b=${edge##* -> }
    echo "  \"$a\" -> \"$b\";"
  done < <(printf '%s\n' "${!count[@]}" | sort)
  echo '}'
}

if [[ $mode == dot ]]; then
  emit_dot
  exit 0
fi
if ! command -v dot >/dev/null; then
  # shellcheck source=lib/apt.sh
  source "$root/scripts/lib/apt.sh"
  apt_get install -y --no-install-recommends graphviz
fi
emit_dot | dot -Tsvg -o "$svg_out"
