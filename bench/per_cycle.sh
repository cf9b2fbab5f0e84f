#!/usr/bin/env bash
# System calls and instructions of one steady poll cycle over a paced line:
# `ravo36k sim` serves in one process, `ravo36k poll --port` polls it in
# another, under strace -c and valgrind --tool=callgrind; a run of N+K cycles
# less a run of N, divided by K, is what K steady cycles cost.
#   bench/per_cycle.sh RAVO36K OUT.json [--quick]
# Instructions: driver + host is the inclusive cost of Runtime::run less the
# printer's; output is the printer's (CyclePrinter::cycle_completed), in the
# text and in the --json mode.
set -euo pipefail
ravo=$1
out=$2
here="$(cd "$(dirname "$0")" && pwd)"
first=2 more=3
[ "${3:-}" = "--quick" ] && more=1
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
echo '{"appSetting": {"has_ac": "1", "has_dc": "1"}}' >"$work/device.json"

# Starts a simulator for the scenario; prints its pseudo-terminal.
serve() {
  "$ravo" sim --scenario "$1" >"$work/sim_$2" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 400); do [ -s "$work/sim_$2" ] && break; sleep 0.05; done
  head -1 "$work/sim_$2"
}

# A run that fails (a loaded machine can starve it) is said so and leaves its figure out.
checked() {
  "$@" >/dev/null 2>"$work/last_err" && return 0
  echo "per_cycle: failed: $* ($(tail -1 "$work/last_err"))" >&2
  return 1
}

syscalls() { # scenario tag
  local port a b
  port=$(serve "$1" "st_$2")
  checked strace -f -c -o "$work/st_$2_a" "$ravo" poll --port "$port" \
    --config "$work/device.json" --cycles "$first" || return 0
  checked strace -f -c -o "$work/st_$2_b" "$ravo" poll --port "$port" \
    --config "$work/device.json" --cycles $((first + more)) || return 0
  a=$(awk '/ total$/ {print $(NF-2)}' "$work/st_$2_a")
  b=$(awk '/ total$/ {print $(NF-2)}' "$work/st_$2_b")
  echo $(((b - a) / more)) >"$work/syscalls_$2"
}

inclusive() { # callgrind file, function pattern
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null | grep -E "$2" | head -1 |
    awk '{gsub(",", "", $1); print $1}'
}

instructions() { # scenario tag mode
  local port flag="" f
  port=$(serve "$1" "cg_$2_$3")
  [ "$3" = json ] && flag=--json
  for n in "$first" $((first + more)); do
    f="$work/cg_$2_$3_$n"
    checked valgrind --tool=callgrind --callgrind-out-file="$f" "$ravo" poll --port "$port" \
      --config "$work/device.json" --cycles "$n" $flag || return 0
    echo "$(inclusive "$f" 'Runtime::run\(') $(inclusive "$f" 'CyclePrinter::cycle_completed\(')" \
      >"$f.sum"
  done
  read -r ra pa <"$work/cg_$2_$3_$first.sum"
  read -r rb pb <"$work/cg_$2_$3_$((first + more)).sum"
  echo "$(((rb - pb - ra + pa) / more)) $(((pb - pa) / more))" >"$work/instr_$2_$3"
}

normal="$here/../sim/scenarios/normal.json"
big="$here/scenarios/rect40_2screens.json"
syscalls "$normal" normal &
syscalls "$big" rect40 &
for mode in text json; do
  instructions "$normal" normal $mode &
  instructions "$big" rect40 $mode &
done
wait

for f in syscalls_normal syscalls_rect40 instr_normal_text instr_normal_json instr_rect40_text \
  instr_rect40_json; do
  [ -s "$work/$f" ] || { echo "per_cycle: no result for $f" >&2; exit 1; }
done
{
  printf '{"steady_cycles": %d' "$more"
  for tag in normal rect40; do
    read -r ht ot <"$work/instr_${tag}_text"
    read -r hj oj <"$work/instr_${tag}_json"
    printf ', "%s": {"syscalls": %d, "driver_host_instructions": %d, ' "$tag" \
      "$(cat "$work/syscalls_$tag")" "$ht"
    printf '"driver_host_instructions_json_run": %d, "output_text_instructions": %d, ' "$hj" "$ot"
    printf '"output_json_instructions": %d}' "$oj"
  done
  printf '}\n'
} >"$out"
