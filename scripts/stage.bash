# Sourced by the test scripts: runs a command as a named stage and prints
# its wall time as "== <name>: <seconds> s". A failing stage prints its
# time, then the script stops on the failure (set -e). stage_table prints
# every stage this script ran, one row each, and the time since the first
# began.
stage_start="${stage_start:-$SECONDS}"
stage_names=()
stage_times=()
stage() {
  local name="$1" start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  stage_names+=("$name")
  stage_times+=("$((SECONDS - start)) s$( ((rc == 0)) || echo ", FAILED ($rc)")")
  echo "== $name: ${stage_times[-1]}"
  return "$rc"
}
stage_table() {
  local i
  echo "== stages"
  for i in "${!stage_names[@]}"; do
    printf '   %-14s %s\n' "${stage_names[$i]}" "${stage_times[$i]}"
  done
  printf '   %-14s %s\n' "total" "$((SECONDS - stage_start)) s"
}
