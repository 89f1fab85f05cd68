#!/usr/bin/env bash
# Starts quon-test-service on a free loopback port, checks the lines it
# prints, stops it with SIGTERM and expects a clean exit.
set -euo pipefail
bin="$1"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$bin" --port 0 >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q '^certificate sha256: [0-9a-f]\{64\}$' "$out" && break
  sleep 0.05
done
grep -q '^quon-test-service listening on 127.0.0.1:[0-9]\+$' "$out" || { cat "$out"; kill "$pid"; exit 1; }
grep -q '^certificate sha256: [0-9a-f]\{64\}$' "$out" || { cat "$out"; kill "$pid"; exit 1; }
kill -TERM "$pid"
wait "$pid"
grep -q 'stopping (signal 15)' "$out"
# A non-loopback address is refused.
if "$bin" --host 0.0.0.0 --port 0 >/dev/null 2>&1; then exit 1; fi
