#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The WAV files the scripts' renders compare: test signals written as mono
# 32-bit float, and the bytes of a file's data chunk whatever chunks surround
# it (two hosts write different headers around the same samples).
#
#   tools/wav_data.py write FILE tone    4800 frames of a 440 Hz tone that
#                                        swells past full scale and clips
#   tools/wav_data.py write FILE sweep   1 s of a sweep from 50 Hz with noise,
#                                        loud enough to clip
#   tools/wav_data.py data FILE          the data chunk's bytes in hex (nothing
#                                        when the file has none)
import math
import random
import struct
import sys

RATE = 48000


def tone():
    n = 4800
    return [1.2 * math.sin(2 * math.pi * 440 * i / RATE) * (i % 997) / 997 for i in range(n)]


def sweep():
    random.seed(7)
    n = RATE
    return [1.1 * math.sin(2 * math.pi * (50 + 8000 * i / n) * i / RATE) + 0.05 * random.uniform(-1, 1)
            for i in range(n)]


def write(path, samples):
    data = struct.pack('<%df' % len(samples), *samples)
    fmt = struct.pack('<HHIIHH', 3, 1, RATE, RATE * 4, 4, 32)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(body)) + body)


def data(path):
    b = open(path, 'rb').read()
    at = 12
    while at + 8 <= len(b):
        tag, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        if tag == b'data':
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return b''


if __name__ == '__main__':
    signals = {'tone': tone, 'sweep': sweep}
    if len(sys.argv) == 4 and sys.argv[1] == 'write' and sys.argv[3] in signals:
        write(sys.argv[2], signals[sys.argv[3]]())
    elif len(sys.argv) == 3 and sys.argv[1] == 'data':
        sys.stdout.write(data(sys.argv[2]).hex())
    else:
        sys.exit('usage: wav_data.py write FILE tone|sweep | wav_data.py data FILE')
