#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample recording and renders it through the plug-in
# with a typical clean-up and levelling setting. Result: sample/speech-rendered.wav
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/make-sample.sh sample/speech-noisy.wav >/dev/null
build/bin/orvane-render --compensate-latency \
  --set dehum=100 --set low_cut_hz=90 --set low_cut_on=1 --set shape_on=1 --set boost=30 \
  sample/speech-noisy.wav sample/speech-rendered.wav
echo "rendered: sample/speech-rendered.wav"
soxi -V1 sample/speech-rendered.wav | grep -E 'Channels|Sample Rate|Duration'
