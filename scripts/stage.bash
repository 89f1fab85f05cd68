# Sourced by the test scripts: runs a command as a named stage and prints
# its wall time as "== <name>: <seconds> s"; stage_total prints the time
# since the first stage began. A failing stage prints its time, then the
# script stops on the failure (set -e).
stage_start="${stage_start:-$SECONDS}"
stage() {
  local name="$1" start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  echo "== $name: $((SECONDS - start)) s$( ((rc == 0)) || echo ", FAILED ($rc)")"
  return "$rc"
}
stage_total() {
  echo "== total: $((SECONDS - stage_start)) s"
}
