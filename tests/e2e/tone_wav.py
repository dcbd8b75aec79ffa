#!/usr/bin/env python3
# Writes a steady sine tone as a 16-bit stereo WAV file:
#   tone_wav.py <file> <frequency Hz> <amplitude of 32767> <rate Hz> <frames>
# A whole number of cycles loops seamlessly, so that a dropout can be told from the sound itself.
import array, math, sys, wave
path, frequency, amplitude, rate, frames = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
samples = array.array("h")
for i in range(frames):
    s = round(amplitude * math.sin(2 * math.pi * frequency * i / rate))
    samples.extend((s, s))
with wave.open(path, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(samples.tobytes())
