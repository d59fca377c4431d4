#!/usr/bin/env bash
# What the plug-in costs through the offline host: renders a 60 s stereo 48 kHz recording (the
# sample speech, noise and hum, looped) with every module on and with every module off (the
# defaults), through a copy of the built bundle without its model (no noise-removal network, as
# bench_chain), and prints the CPU time (user + system) per second of audio of each, the best of
# RUNS renders (default 3). Build first (scripts/build.sh).
# Usage: render-cost.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
render=build/bin/orvane-render
library=build/OrvaneIntegratedPOC.vst3/Contents/x86_64-linux/OrvaneIntegratedPOC.so
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bash scripts/make-sample.sh "$tmp/short.wav" >/dev/null
seconds=60
sox "$tmp/short.wav" "$tmp/long.wav" repeat 20 trim 0 "$seconds"
mkdir -p "$tmp/OrvaneIntegratedPOC.vst3/Contents/x86_64-linux"
cp "$library" "$tmp/OrvaneIntegratedPOC.vst3/Contents/x86_64-linux/"

# Every module on: the golden render's settings (tests/golden/GoldenSettings.h).
every_on=(clear_voice=60 timbre=0.3 dereverb=40 deess=50 declip=60 threshold=-24 ratio=4 makeup=6
  mix=100 knee=6 hold=40 gate_threshold=-60 expand_ratio=2 sidechain_hz=120 limit_ceiling=-1 warmth=30
  low_cut_hz=90 high_cut_hz=14000 shape_mix=90 eq_low=2 eq_mid=-1.5 eq_high=3 dehum=80 declick=70
  wind=60 debreath=50 deplosive=60 fx_reverb=20 fx_stereo=30 fx_delay=15 leveler_on=1 shape_on=1
  cleanup_on=1 auto_gain=0 low_cut_on=1 high_cut_on=1 dehum_on=1 declick_on=1 wind_on=1 timbre_on=1
  shape_mix_on=1 debreath_on=1 deplosive_on=1 eq_low_on=1 eq_mid_on=1 eq_high_on=1 gate_on=1 expand_on=1
  sidechain_on=1 limit_on=1 warmth_on=1 clear_voice_on=1 dereverb_on=1 deess_on=1 declip_on=1 fx_on=1
  fx_reverb_on=1 fx_stereo_on=1 fx_delay_on=1)
on_args=()
for s in "${every_on[@]}"; do on_args+=(--set "$s"); done

# CPU seconds (user + system) of one render.
cpu_of() {
  local TIMEFORMAT='%U %S'
  { time "$render" --plugin "$tmp/OrvaneIntegratedPOC.vst3" "$@" "$tmp/long.wav" "$tmp/out.wav" >/dev/null; } 2>&1 |
    tail -1 | awk '{print $1 + $2}'
}

for setting in on off; do
  best=
  for ((r = 0; r < runs; r++)); do
    if [ "$setting" = on ]; then cpu=$(cpu_of "${on_args[@]}"); else cpu=$(cpu_of); fi
    best=$(awk -v a="$cpu" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  awk -v s="$setting" -v c="$best" -v n="$seconds" \
    'BEGIN { printf "every module %-3s  %.3f s CPU per second of audio (%.2f s for %d s)\n", s, c / n, c, n }'
done
