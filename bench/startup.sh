#!/usr/bin/env bash
# Start-up time of `corvalane run --no-browser` on a migrated database, to the first 200 from
# /healthz (median of fifteen starts), and the idle server's resident memory. With BARE_SERVER (a
# bare_httplib_server binary; by default the one beside the corvalane binary, when there is one),
# the bare server is started the same way and the ratio of the medians is printed.
#
# One Python process starts the server and polls it over a socket every half millisecond: starting
# a client program per attempt (curl) costs more than the servers' own start-up and would be most
# of what is measured.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
BARE="${BARE_SERVER:-$(dirname "$BIN")/bare_httplib_server}"
DATA=$(mktemp -d)
trap 'rm -rf "$DATA"' EXIT
export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
"$BIN" db-upgrade >/dev/null
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

median_ms() {  # median_ms LABEL COMMAND...: prints the median in ms; details on stderr
  python3 - "$PORT" "$@" <<'PY'
import socket, statistics, subprocess, sys, time
port, label, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
request = ("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port).encode()
times = []
for attempt in range(15):
    start = time.perf_counter()
    server = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.sendall(request)
                if s.recv(64).startswith(b"HTTP/1.1 200"):
                    break
        except OSError:
            pass
        if server.poll() is not None:
            sys.exit("%s exited before answering" % label)
        time.sleep(0.0005)
    times.append((time.perf_counter() - start) * 1000)
    if attempt == 14:
        time.sleep(1)
        rss = [l.split()[1] for l in open("/proc/%d/status" % server.pid) if l.startswith("VmRSS")][0]
        print("%s idle RSS: %s kB" % (label, rss), file=sys.stderr)
    server.terminate()
    server.wait()
times.sort()
print("%s start-up to first /healthz 200, ms: %s" % (label, " ".join("%.1f" % t for t in times)), file=sys.stderr)
print("%.1f" % statistics.median(times))
PY
}

echo "load: $(uptime | sed 's/.*load average: //')"
ours=$(median_ms corvalane "$BIN" run --no-browser --port "$PORT")
echo "median: $ours ms"
if [ -x "$BARE" ]; then
  bare=$(median_ms bare "$BARE" "$PORT")
  echo "bare server median: $bare ms; ratio $(awk -v a="$ours" -v b="$bare" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}')"
fi
