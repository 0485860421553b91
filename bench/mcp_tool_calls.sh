#!/usr/bin/env bash
# Tool calls per second and latency of the assistant tool server: tools/call of a read tool
# (search_catalog_by_key over 50 projects, each call its own audited unit of work) at 16
# connections with wrk on loopback. Goal: at least 5,000 calls/s with p99 under 5 ms.
set -euo pipefail
BIN="${CORVALANE_BINARY:-build/corvalane}"
DATA=$(mktemp -d)
JAR="$DATA/cookies.txt"
export CORVALANE_DATA_DIR="$DATA" CORVALANE_OPEN_BROWSER=false
PORT=18441
MCP_PORT=18442
CORVALANE_MCP_ENABLED=true CORVALANE_MCP_PORT=$MCP_PORT "$BIN" run --no-browser --port "$PORT" >/dev/null 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$DATA"' EXIT
until curl -fs "http://127.0.0.1:$PORT/healthz" >/dev/null; do sleep 0.05; done
BASE="http://127.0.0.1:$PORT"
MCP="http://127.0.0.1:$MCP_PORT/mcp"
# The administrator, then 50 projects through the new-project form (every fifth in A minor).
curl -s -c "$JAR" -b "$JAR" "$BASE/setup" >/dev/null
CSRF=$(awk '$6 == "corvalane_csrf" {print $7}' "$JAR")
curl -s -c "$JAR" -b "$JAR" -o /dev/null \
  --data-urlencode "csrf_token=$CSRF" --data-urlencode "display_name=Bench" --data-urlencode "username=bench" \
  --data-urlencode "password=bench-password-123" --data-urlencode "password_confirm=bench-password-123" "$BASE/setup"
CSRF=$(awk '$6 == "corvalane_csrf" {print $7}' "$JAR")
for i in $(seq 1 50); do
  key="C major"; [ $((i % 5)) -eq 0 ] && key="A minor"
  curl -s -c "$JAR" -b "$JAR" -o /dev/null --data-urlencode "csrf_token=$CSRF" \
    --data-urlencode "working_title=Bench Track $i" --data-urlencode "bpm=$((90 + i))" \
    --data-urlencode "musical_key=$key" "$BASE/projects/new"
done
until curl -s -o /dev/null "$MCP"; do sleep 0.05; done
SESSION=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
  --data '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
  "$MCP" | awk 'tolower($1) == "mcp-session-id:" {print $2}' | tr -d '\r')
[ -n "$SESSION" ] || { echo "no tool server session"; exit 1; }
export MCP_SESSION="$SESSION"
export MCP_BODY='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_catalog_by_key","arguments":{"musical_key":"a minor"}}}'
found=$(curl -s -H 'Content-Type: application/json' -H "Mcp-Session-Id: $SESSION" --data "$MCP_BODY" "$MCP" | grep -o '"working_title"' | wc -l)
echo "search_catalog_by_key finds $found projects per call"
echo "== tools/call search_catalog_by_key, 16 connections"
wrk -t2 -c16 -d10s --latency -s "$(dirname "$0")/mcp_tool_call.lua" "$MCP" | grep -E 'Requests/sec|Latency|50%|99%|Non-2xx|Socket errors'
events=$(sqlite3 "$DATA/corvalane.db" "SELECT COUNT(*) FROM audit_events WHERE event_type = 'mcp.tool_called'")
echo "audited tool calls: $events"
echo "RSS after load: $(grep VmRSS /proc/$pid/status | awk '{print $2, $3}')"
