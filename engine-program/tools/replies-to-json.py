#!/usr/bin/env python3
"""Prints framed engine messages (a 4-byte big-endian length, then a binary or XML property list) as
one JSON line each, keys in the order they were written. Reads until end of input; a length outside
1 to 16 MiB or a frame cut short is reported and ends the program with status 1.

  PinloomEngine --serve-input DIR < requests | replies-to-json.py
  replies-to-json.py [FILE]
"""
import json
import plistlib
import struct
import sys

MAXIMUM_FRAME = 16 * 1024 * 1024


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    stream = open(sys.argv[1], "rb") if len(sys.argv) > 1 else sys.stdin.buffer
    while True:
        header = read_exactly(stream, 4)
        if not header:
            return
        if len(header) < 4:
            sys.exit("input ends inside a frame header")
        (length,) = struct.unpack(">I", header)
        if length == 0 or length > MAXIMUM_FRAME:
            sys.exit(f"frame length {length} is out of bounds")
        payload = read_exactly(stream, length)
        if len(payload) < length:
            sys.exit("input ends inside a frame")
        value = plistlib.loads(payload)
        print(json.dumps(value, ensure_ascii=False, default=str), flush=True)


if __name__ == "__main__":
    main()
