#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample recording and renders it through the plug-in
# with noise removal (Davev Eruzo), de-hum, a low cut and 2 dB of gain for the level the noise
# removal takes from the voice; prints the before/after figures and draws a spectrogram pair. Results in sample/: speech-rendered.wav, spectrogram-before.png,
# spectrogram-after.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/make-sample.sh sample/speech-noisy.wav sample/speech-clean.wav >/dev/null
build/bin/orvane-render --compensate-latency \
  --set clear_voice=100 --set dehum=100 --set dehum_on=1 --set low_cut_on=1 --set low_cut_hz=90 --set makeup=2 \
  sample/speech-noisy.wav sample/speech-rendered.wav
echo "rendered: sample/speech-rendered.wav"
soxi -V1 sample/speech-rendered.wav | grep -E 'Channels|Sample Rate|Duration'
echo "before -> after (voice alone as the reference):"
/usr/bin/python3 tools/models/evaluate --input sample/speech-noisy.wav --output sample/speech-rendered.wav \
  --clean sample/speech-clean.wav
echo "output peak: $(sox sample/speech-rendered.wav -n stats 2>&1 | awk '/Pk lev dB/ {print $4}') dBFS"
for side in before after; do
  f=sample/speech-noisy.wav
  [ "$side" = after ] && f=sample/speech-rendered.wav
  sox "$f" -n remix 1 spectrogram -x 900 -y 257 -z 90 -t "Orvane Voice sample, $side" -o "sample/spectrogram-$side.png"
done
echo "spectrograms: sample/spectrogram-before.png sample/spectrogram-after.png"
