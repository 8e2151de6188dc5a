#!/usr/bin/python3
"""Writes the voice-activity weights file from the published 16 kHz speech-detection network.

usage: convert-vad-weights.py NETWORK.onnx OUTPUT.bin

The network file must have the pinned SHA-256 and the result must come out at the pinned size and
SHA-256; anything else fails without leaving an output behind, so a wrong network never reaches the
detector. The output is a bare run of little-endian 32-bit floats: the Fourier basis, the four
convolutions (weights tap-major, then bias), the recurrent cell (input and hidden weights side by
side, one summed bias per gate row) and the decoder.
"""
import hashlib
import os
import sys

import numpy
import onnx
from onnx import numpy_helper

NETWORK_SHA256 = "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f"
OUTPUT_SHA256 = "665b708ce0fde7c32230da905d2d6b069fc6e6cdee517b51c325810e959bd409"
OUTPUT_BYTES = 1_236_484
PREFIX = "If_0_then_branch__Inline_0__"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def constants(model):
    branch = next(a.g for n in model.graph.node if n.op_type == "If"
                  for a in n.attribute if a.name == "then_branch")
    found = {}
    for node in branch.node:
        if node.op_type == "Constant" and node.output[0].startswith(PREFIX):
            found[node.output[0][len(PREFIX):]] = numpy_helper.to_array(node.attribute[0].t)
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    network, output = sys.argv[1], sys.argv[2]
    if sha256(network) != NETWORK_SHA256:
        sys.exit(f"{network}: not the expected network (SHA-256 differs)")
    c = constants(onnx.load(network))

    def get(name, shape):
        value = numpy.asarray(c[name], dtype=numpy.float32)
        if value.shape != shape:
            sys.exit(f"{name}: shape {value.shape}, expected {shape}")
        return value

    blocks = [get("stft.forward_basis_buffer", (258, 1, 256)).reshape(258, 256)]
    for index, (out, inp) in enumerate([(128, 129), (64, 128), (64, 64), (128, 64)]):
        weight = get(f"encoder.{index}.reparam_conv.weight", (out, inp, 3))
        blocks.append(weight.transpose(0, 2, 1).reshape(out, 3 * inp))  # tap-major rows
        blocks.append(get(f"encoder.{index}.reparam_conv.bias", (out,)))
    blocks.append(numpy.concatenate([get("decoder.rnn.weight_ih", (512, 128)),
                                     get("decoder.rnn.weight_hh", (512, 128))], axis=1))
    blocks.append(get("decoder.rnn.bias_ih", (512,)) + get("decoder.rnn.bias_hh", (512,)))
    blocks.append(get("decoder.decoder.2.weight", (1, 128, 1)).reshape(128))
    blocks.append(get("decoder.decoder.2.bias", (1,)))
    data = b"".join(numpy.ascontiguousarray(b, dtype="<f4").tobytes() for b in blocks)
    if len(data) != OUTPUT_BYTES or hashlib.sha256(data).hexdigest() != OUTPUT_SHA256:
        sys.exit(f"conversion gave {len(data)} bytes with an unexpected SHA-256")
    temporary = output + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
