#!/usr/bin/python3
"""Scores 16 kHz PCM with the voice-activity network, written plainly in NumPy as an independent check
of the detector's own arithmetic.

usage: vad-reference.py WEIGHTS.bin AUDIO.raw   (prints one probability per 512-sample frame)
"""
import sys

import numpy as np

weights = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
at = 0


def take(count, shape=None):
    global at
    block = weights[at:at + count]
    at += count
    return block.reshape(shape) if shape else block


basis = take(258 * 256, (258, 256))
convolutions = []
for rows, columns in [(128, 387), (64, 384), (64, 192), (128, 192)]:
    convolutions.append((take(rows * columns, (rows, columns)), take(rows)))
lstm, lstm_bias = take(512 * 256, (512, 256)), take(512)
decoder, decoder_bias = take(128), take(1)


def sigmoid(v):
    return 1 / (1 + np.exp(-v))


pcm = np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64) / 32768
context, hidden, cell = np.zeros(64), np.zeros(128), np.zeros(128)
for frame in range(len(pcm) // 512):
    samples = pcm[frame * 512:(frame + 1) * 512]
    signal = np.concatenate([context, samples, samples[510:446:-1]])
    context = samples[-64:]
    features = []
    for t in range(4):
        v = basis @ signal[128 * t:128 * t + 256]
        features.append(np.sqrt(v[:129] ** 2 + v[129:] ** 2))
    features = np.array(features)
    for (w, b), stride in zip(convolutions, [1, 2, 2, 1]):
        channels = w.shape[1] // 3
        padded = np.vstack([np.zeros((1, channels)), features, np.zeros((1, channels))])
        features = np.array([np.maximum(w @ padded[s:s + 3].reshape(-1) + b, 0)
                             for s in range(0, features.shape[0], stride)])
    gates = lstm @ np.concatenate([features[0], hidden]) + lstm_bias
    cell = sigmoid(gates[:128]) * np.tanh(gates[256:384]) + sigmoid(gates[128:256]) * cell
    hidden = np.tanh(cell) * sigmoid(gates[384:])
    print("%.6f" % sigmoid(decoder @ np.maximum(hidden, 0) + decoder_bias[0]))
