#!/usr/bin/env bash
# What `ravo36k serve` costs its poll thread per steady cycle, with the
# history, MQTT (a mosquitto on 127.0.0.1) and HTTP on: system calls
# (strace -c on the main thread only, which is the poll loop) and
# instructions (callgrind, inclusive cost of Runtime::run). A run stopped
# after cycle N+K less one stopped after cycle N, divided by K. Then the
# wake-ups of every thread while the line is idle between cycles
# (context switches read from /proc over a window, less those of the cycles).
#   bench/serve_cycle.sh RAVO36K OUT.json [--quick]
set -euo pipefail
ravo=$1
out=$2
here="$(cd "$(dirname "$0")" && pwd)"
first=3 more=8
[ "${3:-}" = "--quick" ] && more=2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

broker=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)

# Starts a paced simulator for the scenario and sets `port` to its
# pseudo-terminal (not in a subshell, so that cleanup knows its process).
sim() {
  "$ravo" sim --scenario "$1" >"$work/sim_$2" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 400); do [ -s "$work/sim_$2" ] && break; sleep 0.05; done
  port=$(head -1 "$work/sim_$2")
}

# A site file for the scenario's devices on `port`, with every export on.
site() { # port tag screens
  local dev='{"address": 1, "appSetting": {"has_ac": "1", "has_dc": "1"}}'
  cat >"$work/site_$2.json" <<EOF
{"port": "$1", "devices": [$dev],
 "history": {"file": "$work/history_$2.db", "every_s": 0},
 "mqtt": {"url": "mqtt://127.0.0.1:$broker", "site": "bench_$2"},
 "http": {"listen": "127.0.0.1:0"}}
EOF
  echo "$work/site_$2.json"
}

# Runs serve under the given command until its log shows cycle $n, then stops it.
serve_until() { # n log command...
  local n=$1 log=$2 pid child
  shift 2
  "$@" >/dev/null 2>"$log" &
  pid=$!
  # Watched every 10 ms: the cycles follow each other, so what the stop
  # comes late by is part of the next cycle, counted in the figure.
  for _ in $(seq 12000); do
    grep -q "cycle $n completed" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  # strace's child is serve; under valgrind serve is the process itself.
  child=$(pgrep -P "$pid" | head -1 || true)
  kill -TERM "${child:-$pid}" 2>/dev/null || true
  wait "$pid" || true
  grep -q "cycle $n completed" "$log" || { echo "serve_cycle: no cycle $n: $(tail -1 "$log")" >&2; return 1; }
}

syscalls() { # scenario tag
  local port file a b
  sim "$1" "st_$2"
  file=$(site "$port" "st_$2")
  for n in "$first" $((first + more)); do
    rm -f "$work/history_st_$2.db"*
    serve_until "$n" "$work/st_$2_$n.log" strace -c -o "$work/st_$2_$n" "$ravo" serve --verbose "$file" || return 0
  done
  a=$(awk '/ total$/ {print $(NF-2)}' "$work/st_$2_$first")
  b=$(awk '/ total$/ {print $(NF-2)}' "$work/st_$2_$((first + more))")
  echo $(((b - a) / more)) >"$work/syscalls_$2"
}

inclusive() { # callgrind file, function pattern
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null | grep -E "$2" | head -1 |
    awk '{gsub(",", "", $1); print $1}'
}

instructions() { # scenario tag
  local port file f a b
  sim "$1" "cg_$2"
  file=$(site "$port" "cg_$2")
  for n in "$first" $((first + more)); do
    rm -f "$work/history_cg_$2.db"*
    f="$work/cg_$2_$n"
    serve_until "$n" "$f.log" valgrind --tool=callgrind --callgrind-out-file="$f" "$ravo" serve \
      --verbose "$file" || return 0
    inclusive "$f" 'Runtime::run\(' >"$f.sum"
  done
  a=$(cat "$work/cg_$2_$first.sum")
  b=$(cat "$work/cg_$2_$((first + more)).sum")
  echo $(((b - a) / more)) >"$work/instr_$2"
}

# Context switches of every thread of `pid`, summed.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ {s += $2} END {print s + 0}'
}

# Wake-ups a second over all threads between cycles: a window of whole
# seconds, less what the poll thread spent on the cycles in it (each cycle
# is measured on its own: the switches from its first to its last line).
wakeups() { # scenario tag seconds
  local port file pid s0 s1 c0 c1 log="$work/wk_$2.log"
  sim "$1" "wk_$2"
  file=$(site "$port" "wk_$2")
  "$ravo" serve --verbose "$file" >/dev/null 2>"$log" &
  pid=$!
  pids+=($pid)
  for _ in $(seq 600); do grep -q "cycle 2 completed" "$log" 2>/dev/null && break; sleep 0.05; done
  c0=$(grep -c "completed" "$log")
  s0=$(switches "$pid")
  sleep "$3"
  s1=$(switches "$pid")
  c1=$(grep -c "completed" "$log")
  kill -TERM "$pid" 2>/dev/null || true
  echo "$s0 $s1 $c0 $c1 $3" >"$work/wake_$2"
}

normal="$here/../sim/scenarios/normal.json"
big="$here/scenarios/rect40_2screens.json"
# Each measurement in a subshell of its own, which ends the simulator and
# the tool it started when it is done.
measure() { (trap 'kill $(jobs -p) 2>/dev/null || true' EXIT; "$@") & }
jobs=()
measure syscalls "$normal" normal
jobs+=($!)
measure syscalls "$big" rect40
jobs+=($!)
measure instructions "$normal" normal
jobs+=($!)
measure instructions "$big" rect40
jobs+=($!)
measure wakeups "$normal" normal 20
jobs+=($!)
wait "${jobs[@]}"
# The callgrind profiles stay beside the figures, for callgrind_annotate.
mkdir -p "$(dirname "$out")/serve_callgrind"
cp "$work"/cg_*_[0-9]* "$(dirname "$out")/serve_callgrind/" 2>/dev/null || true

for f in syscalls_normal syscalls_rect40 instr_normal instr_rect40 wake_normal; do
  [ -s "$work/$f" ] || { echo "serve_cycle: no result for $f" >&2; exit 1; }
done
read -r s0 s1 c0 c1 secs <"$work/wake_normal"
{
  printf '{"steady_cycles": %d' "$more"
  for tag in normal rect40; do
    printf ', "%s": {"syscalls": %d, "poll_thread_instructions": %d}' "$tag" \
      "$(cat "$work/syscalls_$tag")" "$(cat "$work/instr_$tag")"
  done
  printf ', "window_s": %d, "cycles_in_window": %d, "context_switches_in_window": %d}\n' \
    "$secs" $((c1 - c0)) $((s1 - s0))
} >"$out"
