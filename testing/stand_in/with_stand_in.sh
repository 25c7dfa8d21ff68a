#!/usr/bin/env bash
# Runs a program against a fresh voxil-stand-in:
#
#   with_stand_in.sh <voxil-stand-in> <app id> <program> [args...]
#
# starts the stand-in for the application, waits for the first line of its output (the main
# API service's URL), runs the program with VOXIL_API_URL and VOXIL_APP_ID set, stops the
# stand-in, and exits with the program's status.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 <voxil-stand-in> <app id> <program> [args...]" >&2
  exit 2
fi
stand_in=$1
app_id=$2
shift 2

work=$(mktemp -d)
pid=""
stop() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

"$stand_in" --app-id "$app_id" >"$work/urls" &
pid=$!

# `read` succeeds only once a whole line is there.
url=""
for _ in $(seq 1 600); do
  if IFS= read -r url <"$work/urls"; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "voxil-stand-in stopped before it printed its URL" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$url" ]; then
  echo "voxil-stand-in printed no URL within 30 seconds" >&2
  exit 1
fi

status=0
VOXIL_API_URL=$url VOXIL_APP_ID=$app_id "$@" || status=$?
exit "$status"
