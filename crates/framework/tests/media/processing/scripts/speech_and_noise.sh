#!/usr/bin/env bash
# Writes 10 s of synthetic speech with pauses (espeak-ng) and 10 s of
# stationary pink noise (sox, repeatable) as raw little-endian float32 mono.
# usage: speech_and_noise.sh DIR RATE
# DIR/speech.f32: a second of silence, then three sentences, each followed
# by 1.2 s of silence; DIR/noise.f32: the noise at -20 dBFS RMS or so. The
# caller mixes.
set -euo pipefail
dir="$1"
rate="$2"
cd "$dir"
espeak-ng -v en-us -s 160 -w s1.wav "The weather today is bright and clear."
espeak-ng -v en-us -s 160 -w s2.wav "Please send the report before noon."
espeak-ng -v en-us -s 160 -w s3.wav "We will meet again on Thursday morning."
for s in s1 s2 s3; do sox -R "$s.wav" -r "$rate" -c 1 "$s-p.wav" pad 0 1.2; done
sox -R s1-p.wav s2-p.wav s3-p.wav -t f32 -e floating-point -b 32 -L speech.f32 pad 1.0 3 trim 0 10
sox -R -n -r "$rate" -c 1 -t f32 -e floating-point -b 32 -L noise.f32 synth 10 pinknoise vol 0.1
