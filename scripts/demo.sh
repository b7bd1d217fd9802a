#!/usr/bin/env bash
# The main job end to end: a local collection server, qensub-engine in a temporary root, and three
# reports (a detection, a sample and a statistics ping) built by qensub from a control file that
# points at that server, handed to the engine with `qensub send` and delivered by it.
#
# Usage: demo.sh [BUILD_DIR] [--quiet]   (--quiet prints only what the server received)
set -euo pipefail
build_dir=${1:-build/default}
quiet=${2:-}
qensub="$build_dir/tools/qensub"
engine="$build_dir/tools/qensub-engine/qensub-engine"
here=$(cd "$(dirname "$0")" && pwd)

say() { if [ "$quiet" != "--quiet" ]; then echo "$@"; fi; }

root=$(mktemp -d "${TMPDIR:-/tmp}/qensub-demo.XXXXXX")
server_pid=""
engine_pid=""
cleanup() {
    [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT

wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        if [ $SECONDS -ge $deadline ]; then return 1; fi
        sleep 0.05
    done
}

python3 "$here/demo-collection-server.py" "$root/server.port" > "$root/server.out" &
server_pid=$!
wait_for 5 test -s "$root/server.port"
port=$(cat "$root/server.port")
say "== collection server on http://127.0.0.1:$port"

sed "s/@PORT@/$port/g" "$here/demo-control-file.xml" > "$root/control.xml"
# --root moves the system files the reports describe as well: show this machine's own.
if [ -r /etc/os-release ]; then mkdir -p "$root/etc" && cp /etc/os-release "$root/etc/"; fi

"$engine" --root "$root" 2> "$root/engine.log" &
engine_pid=$!
wait_for 5 test -S "$root/run/qensub/com.qenvale.subsdk.messageport"
say "== qensub-engine serving in $root"

q() { "$qensub" --root "$root" "$@"; }
q build detection --product "Qenvale Antivirus" --component "Scanner" --control-file "$root/control.xml" \
    --set X-Scan-Technology=demo-scanner --set X-Scan-Engine-Version=7.1 --set "X-Scan-Threat-Categories=EICAR-Test-File" \
    -o "$root/detection.bplist"
q build sample --product "Qenvale Antivirus" --component "Scanner" --control-file "$root/control.xml" \
    --set X-Sample-Category=suspicious --set X-Sample-Checksum=44d88612fea8a8f36de82e1278abb02f \
    -o "$root/sample.bplist"
q build statping --standard --control-file "$root/control.xml" --set module=demo --set b=Demo-Module \
    -o "$root/statping.bplist"
say "== built a detection, a sample and a statistics ping; handing them to the engine"
q send "$root/detection.bplist" "$root/sample.bplist" "$root/statping.bplist"

delivered() { q status --json | python3 -c 'import json,sys; sys.exit(0 if json.load(sys.stdin)["delivered"] >= 3 else 1)'; }
deadline=$((SECONDS + 10))
until delivered; do
    if [ $SECONDS -ge $deadline ]; then
        echo "demo: the engine did not deliver all three reports in time" >&2
        q status >&2 || true
        cat "$root/engine.log" >&2
        exit 1
    fi
    if [ "$quiet" != "--quiet" ] && [ -t 1 ]; then printf '\r== waiting for delivery: %s' "$(q status | head -1)"; fi
    sleep 0.1
done
[ "$quiet" != "--quiet" ] && [ -t 1 ] && printf '\n'
say "== $(q status | head -1)"
say "== what the collection server received:"
kill "$engine_pid"; wait "$engine_pid" 2>/dev/null || true; engine_pid=""
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
cat "$root/server.out"
