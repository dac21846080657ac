#!/usr/bin/env bash
# Runs a command with the system's libyaml out of the loader's reach: in a private mount
# namespace every copy the loader knows of is covered by an empty file, so anything that still
# loads the system's copy fails ("file too short") and only a library the wheel carries can load.
#   tests/wheel/without_system_libyaml.sh COMMAND [ARGUMENTS...]
set -euo pipefail

if [[ ${OVIK_LIBYAML_HIDDEN-} != 1 ]]; then
  # Root needs no user namespace; anyone else maps themselves to root inside one.
  namespace=(--mount)
  [[ $(id -u) -eq 0 ]] || namespace=(--user --map-root-user --mount)
  OVIK_LIBYAML_HIDDEN=1 exec unshare "${namespace[@]}" bash "$0" "$@"
fi

empty=$(mktemp)
trap 'rm -f "$empty"' EXIT
hidden=()
while read -r library; do
  mount --bind "$empty" "$library"
  hidden+=("$library")
done < <(PATH=$PATH:/sbin:/usr/sbin ldconfig -p | awk '$1 ~ /^libyaml/ {print $NF}' | xargs -r realpath | sort -u)
echo "hidden from the loader: ${hidden[*]:-no system libyaml here}" >&2
"$@"
