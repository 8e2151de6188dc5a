#!/usr/bin/env python3
"""Turns engine requests written as JSON into framed property lists, for feeding the engine by hand.

Each non-empty input line is one request in its keyed form, for example
  {"session": "6F1D3C2A-0000-4000-8000-000000000001", "action": {"hello": {}}}
and becomes one frame on standard output: a 4-byte big-endian length, then a binary property list
(an XML one with --xml). Integers stay integers and numbers with a fraction become reals.

  request-from-json.py [--xml] [FILE...]   (standard input without files)
"""
import json
import plistlib
import struct
import sys

MAXIMUM_FRAME = 16 * 1024 * 1024


def frames(lines, fmt):
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
        except json.JSONDecodeError as error:
            sys.exit(f"line {number}: not JSON: {error}")
        payload = plistlib.dumps(request, fmt=fmt, sort_keys=False)
        if len(payload) > MAXIMUM_FRAME:
            sys.exit(f"line {number}: message of {len(payload)} bytes is over the frame limit")
        yield struct.pack(">I", len(payload)) + payload


def main():
    args = sys.argv[1:]
    fmt = plistlib.FMT_BINARY
    if args and args[0] == "--xml":
        fmt = plistlib.FMT_XML
        args = args[1:]
    sources = [open(path, encoding="utf-8") for path in args] or [sys.stdin]
    out = sys.stdout.buffer
    for source in sources:
        for frame in frames(source, fmt):
            out.write(frame)
            out.flush()


if __name__ == "__main__":
    main()
