#!/usr/bin/env python3
"""Python's plistlib as the outside oracle of the property-list tests.

  plistlib_oracle.py write binary|xml SAMPLE PATH   writes the sample with plistlib
  plistlib_oracle.py check SAMPLE PATH              loads PATH with plistlib, exit 0 when it equals the sample

SAMPLE is "types" (every type, nested) or "large" (an array of 100,000 elements). The C++ tests build
the same values (CFPropertyList_test.cpp, makeTypesSample / makeLargeSample).
"""
import datetime
import math
import plistlib
import sys


def types_sample():
    return {
        "ascii": "plain text",
        "bmp": "h\u00e9llo w\u00f6rld \u20ac",
        "astral": "emoji \U0001F600 and \U0001D11E",
        "escaped": "<tag> & \"quotes\" 'apostrophes'\ttab\nline",
        "empty string": "",
        "ints": [0, 1, 255, 256, 65535, 65536, 4294967295, 4294967296, -1, -255,
                 -(2 ** 63), 2 ** 63 - 1, 2 ** 64 - 1, 2 ** 63],
        "reals": [1.5, -2.25, 0.1, 1e300, -1e-300, 123456.789, 0.0],
        "true": True,
        "false": False,
        "dates": [datetime.datetime(2024, 2, 29, 12, 34, 56), datetime.datetime(1969, 7, 20, 20, 17, 40),
                  datetime.datetime(2001, 1, 1, 0, 0, 0)],
        "data": bytes(range(256)),
        "empty data": b"",
        "empty array": [],
        "empty dict": {},
        "nested": {"level1": [{"level2": [[], {"k": "v"}, [1, [2, [3]]]]}]},
    }


def large_sample():
    return [i if i % 2 else "s%d" % i for i in range(100000)]


SAMPLES = {"types": types_sample, "large": large_sample}


def same(a, b, path="top"):
    """Strict equality: types must match too (True is not 1, 1.0 is not 1)."""
    if type(a) is not type(b):
        return "%s: type %s != %s" % (path, type(a).__name__, type(b).__name__)
    if isinstance(a, dict):
        if sorted(a) != sorted(b):
            return "%s: keys %r != %r" % (path, sorted(a), sorted(b))
        for k in a:
            problem = same(a[k], b[k], "%s.%s" % (path, k))
            if problem:
                return problem
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return "%s: length %d != %d" % (path, len(a), len(b))
        for i, (x, y) in enumerate(zip(a, b)):
            problem = same(x, y, "%s[%d]" % (path, i))
            if problem:
                return problem
        return None
    if isinstance(a, float) and math.isnan(a) and math.isnan(b):
        return None
    return None if a == b else "%s: %r != %r" % (path, a, b)


def main(argv):
    if len(argv) == 5 and argv[1] == "write":
        fmt = {"binary": plistlib.FMT_BINARY, "xml": plistlib.FMT_XML}[argv[2]]
        with open(argv[4], "wb") as f:
            plistlib.dump(SAMPLES[argv[3]](), f, fmt=fmt)
        return 0
    if len(argv) == 4 and argv[1] == "check":
        with open(argv[3], "rb") as f:
            loaded = plistlib.load(f)
        problem = same(SAMPLES[argv[2]](), loaded)
        if problem:
            print(problem)
            return 1
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
