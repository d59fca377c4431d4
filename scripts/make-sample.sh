#!/usr/bin/env bash
# Makes the sample recording: espeak-ng speech with pink noise and 60 Hz mains hum, 48 kHz stereo.
# Usage: make-sample.sh OUT.wav [CLEAN.wav]   (CLEAN: the voice alone, for scoring the result)
set -euo pipefail
out=${1:-sample/speech-noisy.wav}
clean=${2:-}
mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 150 -w "$tmp/speech.wav" \
  "Orvane Voice cleans recorded dialogue. This sample has noise and hum under the voice."
sox "$tmp/speech.wav" -r 48000 -c 1 -b 32 -e float "$tmp/voice.wav" gain -n -6
len=$(soxi -D "$tmp/voice.wav")
sox -n -r 48000 -c 1 -b 32 -e float "$tmp/noise.wav" synth "$len" pinknoise vol 0.01
# Mains hum: a strong 60 Hz fundamental and a weaker third harmonic.
sox -n -r 48000 -c 1 -b 32 -e float "$tmp/hum60.wav" synth "$len" sine 60 vol 0.05
sox -n -r 48000 -c 1 -b 32 -e float "$tmp/hum180.wav" synth "$len" sine 180 vol 0.015
sox -m -v 1 "$tmp/voice.wav" -v 1 "$tmp/noise.wav" -v 1 "$tmp/hum60.wav" -v 1 "$tmp/hum180.wav" -c 2 -b 24 "$out"
if [ -n "$clean" ]; then
  mkdir -p "$(dirname "$clean")"
  sox "$tmp/voice.wav" -c 2 -b 24 "$clean"
fi
echo "$out"
