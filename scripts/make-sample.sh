#!/usr/bin/env bash
# Makes the sample recording: espeak-ng speech with pink noise and 60 Hz mains hum, 48 kHz stereo.
# Usage: make-sample.sh OUT.wav
set -euo pipefail
out=${1:-sample/speech-noisy.wav}
mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 150 -w "$tmp/speech.wav" \
  "Orvane Voice cleans recorded dialogue. This sample has noise and hum under the voice."
sox "$tmp/speech.wav" -r 48000 -c 1 -b 32 -e float "$tmp/voice.wav" gain -n -6
len=$(soxi -D "$tmp/voice.wav")
sox -n -r 48000 -c 1 -b 32 -e float "$tmp/noise.wav" synth "$len" pinknoise vol 0.03
sox -n -r 48000 -c 1 -b 32 -e float "$tmp/hum.wav" synth "$len" sine 60 sine 120 sine 180 remix - vol 0.05
sox -m "$tmp/voice.wav" "$tmp/noise.wav" "$tmp/hum.wav" -c 2 -b 24 "$out"
echo "$out"
