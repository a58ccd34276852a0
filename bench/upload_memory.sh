#!/usr/bin/env bash
# Peak resident memory of korvanix while it uploads a large file, by form
# and by resumable upload, to the upload stand-in on loopback. The data must
# be streamed from the file, never held whole: the figure has to stay well
# under 64 MiB whatever the file size.
#
#   bench/upload_memory.sh [SIZE_MIB]     (default 1024: a 1 GiB file)
#
# Needs build/korvanix (or $KORVANIX_BIN). Not part of ctest: it prints
# figures, it does not judge a speed. Exits non-zero when an upload fails or
# a peak reaches 64 MiB.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVANIX_BIN:-$repo/build/korvanix}
size_mib=${1:-1024}
limit_kib=$((64 * 1024))
python=/usr/bin/python3

[ -x "$bin" ] || { echo "korvanix is not built: $bin" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvanix-upload-bench.XXXXXX")
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The upload stand-in, keeping no data (it still checks tokens and CRC-32s).
mkdir -p "$work/store" "$work/cmd" "$work/run"
"$python" "$repo/tests/standins/upload_service.py" --port 0 --store "$work/store" --discard \
  --key BenchAK:BenchSecret --bucket garbage --die-with-parent >"$work/ready" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q '^READY' "$work/ready" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '/^READY/ {print $4}' "$work/ready")
[ -n "$port" ] || { echo "upload stand-in did not start:" >&2; cat "$work/service.err" >&2; exit 1; }

# Every other outside service points at a closed loopback port, so the
# base information and the mail fail at once and nothing leaves the machine.
cat >"$work/korvanix.conf" <<EOF
public_ip_host = 127.0.0.1:9
resolver_echo_domain = localhost:9
ip_location_host = 127.0.0.1:9
origin_download_host = 127.0.0.1:9
public_ping_host = localhost
upload_host = 127.0.0.1:$port
default_access_key = BenchAK
default_secret_key = BenchSecret
smtp_server = 127.0.0.1
smtp_port = 9
smtp_user = bench@localhost
mail_to = support@localhost
EOF

echo "Making a file of $size_mib MiB ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/data.bin"

# Runs korvanix and prints "<exit status> <peak RSS in KiB>" from wait4.
measure() {
  KORVANIX_CONFIG="$work/korvanix.conf" PATH="$repo/tests/standins/bin" \
  KORVANIX_STANDIN_CMD_DIR="$work/cmd" LC_ALL=C.UTF-8 \
  "$python" - "$bin" "$@" <<'EOF'
import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], cwd=os.environ.get("BENCH_CWD", "."),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(p.pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
EOF
}

failed=0
for mode in form resumable; do
  args=(-upload -timeout 30 -f "$work/data.bin")
  [ "$mode" = resumable ] && args+=(-r)
  rm -f "$work"/run/korvanix.result.*.txt
  start=$(date +%s%N)
  read -r status peak < <(BENCH_CWD="$work/run" measure "${args[@]}")
  end=$(date +%s%N)
  report=$(ls "$work"/run/korvanix.result.*.txt 2>/dev/null | head -n 1)
  outcome=$(grep -a -m1 -E '^Upload (OK|Error)' "$report" 2>/dev/null || echo "no report")
  awk -v m="$mode" -v p="$peak" -v t="$(( (end - start) / 1000000 ))" -v s="$status" -v o="${outcome:0:60}" \
    'BEGIN { printf "%-10s peak RSS %7.1f MiB  (%.1f s, exit %s)  %s\n", m, p / 1024, t / 1000, s, o }'
  case "$outcome" in "Upload OK:"*) ;; *) failed=1 ;; esac
  [ "$peak" -lt "$limit_kib" ] || failed=1
done
exit $failed
