#!/usr/bin/env python3
"""Reads or writes a binary property list with Python's own plistlib, as an independent peer.

  plist_interop.py read FILE...  prints the property list in each FILE as JSON, one line each
  plist_interop.py write FILE  writes a fixed candidate-bar snapshot to FILE
"""
import json
import plistlib
import sys


def snapshot():
    item = {
        "id": "c1",
        "text": "你好",
        "track": {"aTrack": {}},
        "score": -2.5,
        "consumedSyllableCount": 2,
        "consumesTrailingAux": False,
        "auxiliaryComponents": ["口"],
        "isSpatialCorrection": True,
        "pinyin": "nihk",
        "substitutedKeys": {"3": 110},
        "substitutedInputKeys": {"3": 110},
        "composedSegments": [{"text": "你好", "pinyin": "nihk"}],
        "unknownKey": "ignored",
    }
    capsule = {
        "id": "c2",
        "text": "",
        "track": {"auxCapsule": {"aux1": 120, "radicalHint": "木", "remainingCount": 12}},
        "score": 0.0,
        "consumedSyllableCount": 1,
        "consumesTrailingAux": True,
        "auxBadge": "x",
        "auxiliaryComponents": [],
        "isSpatialCorrection": False,
        "pinyin": "",
        "substitutedKeys": {},
        "substitutedInputKeys": {},
        "abbreviationPairOffsets": [0, 2],
        "expandableChoiceGroup": {"auxiliary": {}},
        "composedSegments": [],
        "aiAction": "润色",
    }
    return {
        "state": {"lockedAux": {"aux1": 120, "aux2": 121}},
        "composingText": "ni(h)ao",
        "rawInputText": "nihaoxy",
        "firstScreenSlots": [item],
        "allCandidates": [item, capsule],
        "aTrackCandidates": [item],
        "bTrackCandidates": [],
        "didDynamicYieldToBTrack": True,
        "isSwipeResult": False,
        "choiceGroup": {"emoji": {}},
        "availableChoiceGroups": [{"chinese": {}}, {"auxiliary": {}}],
        "selectedSegments": ["你", "😀"],
    }


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "read":
        for name in sys.argv[2:]:
            with open(name, "rb") as f:
                value = plistlib.load(f, fmt=plistlib.FMT_BINARY)
            print(json.dumps(value, ensure_ascii=False))
    elif mode == "write":
        with open(path, "wb") as f:
            plistlib.dump(snapshot(), f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    else:
        sys.exit("unknown mode")


if __name__ == "__main__":
    main()
