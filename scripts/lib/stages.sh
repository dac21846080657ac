# Sourced by scripts/test.sh: runs named stages one after another or side by side, keeps each
# stage's output together and ends with a table of what passed and what failed.
#   run_stages [--start-first STAGE] JOBS LOGS STAGE...
# A stage NAME is the function stage_NAME (a dash in the name is an underscore in the function),
# run in a subshell under `set -euo pipefail`; its title is stage_title[NAME] when set. At most
# JOBS stages run at a time. One at a time, they run in the order given and a stage's output
# streams as it comes. Side by side, they start in the order given, except STAGE of
# --start-first, which starts before the others (the longest, so that it does not end last
# alone); a stage's output is held in its log and printed whole when the stage ends. Either way
# each log stays in LOGS/NAME.log. The table lists the stages in the order given, each with its
# time and its last line of output (a test runner's closing summary), so the last stage given has
# the last line. Returns 1 when any stage failed.

# Minutes and seconds of $1 seconds.
stages_clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

stages_header() { printf '\n=== %s%s%s\n' "$1" "${stage_title[$1]:+: ${stage_title[$1]}}" "${2:+ ($2)}"; }

stages_last_line() { grep -v '^[[:space:]]*$' "$1" | tail -n 1 || true; }

run_stages() {
  local first=
  if [[ $1 == --start-first ]]; then
    first=$2
    shift 2
  fi
  local jobs=$1 logs=$2
  shift 2
  ((jobs <= $#)) || jobs=$#  # a single stage streams its output
  local -A status=() seconds=() started=()
  local name code began=$SECONDS
  rm -rf "$logs"
  mkdir -p "$logs"

  if ((jobs <= 1)); then
    for name in "$@"; do
      stages_header "$name"
      started[$name]=$SECONDS
      set +e
      (set -euo pipefail; "stage_${name//-/_}") 2>&1 | tee "$logs/$name.log"
      code=${PIPESTATUS[0]}
      set -e
      status[$name]=$code seconds[$name]=$((SECONDS - started[$name]))
    done
  else
    # Each stage, when it ends, writes its name and status into a pipe that this loop reads:
    # `wait -n` can miss a stage that ended while another was being reported.
    local -a queue=()
    for name in "$@"; do [[ $name != "$first" ]] || queue+=("$name"); done
    for name in "$@"; do [[ $name == "$first" ]] || queue+=("$name"); done
    local ended running=0
    mkfifo "$logs/.ended"
    exec {ended}<>"$logs/.ended"
    while ((${#queue[@]} || running)); do
      while ((${#queue[@]} && running < jobs)); do
        name=${queue[0]}
        queue=("${queue[@]:1}")
        {
          # Not `stage && ... || ...`: within such a list the stage would ignore `set -e`.
          set +e
          (set -euo pipefail; "stage_${name//-/_}") >"$logs/$name.log" 2>&1 </dev/null
          echo "$name $?" >&"$ended"
        } &
        started[$name]=$SECONDS
        running=$((running + 1))
      done
      read -r -u "$ended" name code
      running=$((running - 1))
      status[$name]=$code seconds[$name]=$((SECONDS - started[$name]))
      local verdict=ok
      ((code == 0)) || verdict="FAILED with status $code"
      stages_header "$name" "$verdict, $(stages_clock "${seconds[$name]}")"
      cat "$logs/$name.log"
    done
    wait
    exec {ended}>&-
    rm -f "$logs/.ended"
  fi

  local -a failed=()
  local total=0 width=0
  for name in "$@"; do
    ((status[$name] == 0)) || failed+=("$name")
    total=$((total + seconds[$name]))
    ((${#name} <= width)) || width=${#name}
  done
  printf '\n=== %d stages in %s' $# "$(stages_clock $((SECONDS - began)))"
  ((jobs <= 1)) || printf ', %d at a time (their own times add up to %s)' "$jobs" "$(stages_clock "$total")"
  if ((${#failed[@]})); then
    printf '; FAILED: %s (logs in %s)\n' "${failed[*]}" "$logs"
  else
    printf '; all passed\n'
  fi
  for name in "$@"; do
    local mark=ok
    ((status[$name] == 0)) || mark=FAILED
    printf '%-6s  %5s  %-*s  %s\n' "$mark" "$(stages_clock "${seconds[$name]}")" "$width" "$name" \
      "$(stages_last_line "$logs/$name.log")"
  done
  ((${#failed[@]} == 0))
}
