#!/usr/bin/env python3
"""Serialized submissions written by Python's plistlib, for the heap tests of Submission::deserialize.

  serialized_lists.py NAME PATH    writes the case NAME of CASES or TEXTS to PATH

Each is the serialized form of a submission bound to "Heap/Measured/Kind" whose submission data holds
one array under "k"; the property "count" gives that array's length. plistlib stores a container that
occurs several times once and refers to it from every place (as CoreFoundation's writer does), so
[x] * n is n references to one object x.
"""
import plistlib
import sys


def shared(item, count):
    return [item] * count


def records(count):
    return [{"name": "record %d" % i, "id": i, "tags": []} for i in range(count)]


def detection():
    values = []
    for i in range(36):
        values.append("value %d" % i if i % 3 else i * 1000)
    return values


def nested_sharing():
    inner = []
    middle = [inner] * 300
    return [middle] * 300


def xml_by_hand(name, items, count):
    """A serialized submission as XML text whose array "k" holds `items` verbatim."""
    return (
        '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>'
        "<key>Binding</key><string>Heap/Measured/Kind</string>"
        "<key>Properties</key><dict><key>uuid</key><string>U-%s</string>"
        "<key>count</key><integer>%d</integer></dict>"
        "<key>SubmissionData</key><dict><key>k</key><array>%s</array></dict></dict></plist>"
        % (name, count, items)
    ).encode()


# Lists plistlib would not write: the densest XML, where every element or node costs libxml2 a tree node.
TEXTS = {
    "xml-dense-dictionaries": lambda name: xml_by_hand(name, "<dict/>" * 50000, 50000),
    "xml-dictionaries-between-blanks": lambda name: xml_by_hand(name, "<dict/> " * 50000, 50000),
    "xml-unknown-elements-between-blanks": lambda name: xml_by_hand(name, "<a/> " * 50000, 50000),
    "xml-comments-between-blanks": lambda name: xml_by_hand(name, "<!----> " * 50000, 0),
}

CASES = {
    # The array of the issue: 100,000 references to one empty array.
    "shared-empty-array-100000": (plistlib.FMT_BINARY, lambda: shared([], 100000)),
    "shared-empty-dictionary-100000": (plistlib.FMT_BINARY, lambda: shared({}, 100000)),
    "shared-arrays-of-shared-arrays": (plistlib.FMT_BINARY, nested_sharing),
    "shared-empty-array-3000": (plistlib.FMT_BINARY, lambda: shared([], 3000)),
    "shared-string-100000": (plistlib.FMT_BINARY, lambda: shared("one string for all", 100000)),
    "distinct-empty-arrays-20000": (plistlib.FMT_BINARY, lambda: [[] for _ in range(20000)]),
    "distinct-empty-dictionaries-20000": (plistlib.FMT_BINARY, lambda: [{} for _ in range(20000)]),
    "records-5000": (plistlib.FMT_BINARY, lambda: records(5000)),
    "detection": (plistlib.FMT_BINARY, detection),
    "xml-distinct-empty-arrays-20000": (plistlib.FMT_XML, lambda: [[] for _ in range(20000)]),
    "xml-distinct-empty-dictionaries-20000": (plistlib.FMT_XML, lambda: [{} for _ in range(20000)]),
    "xml-records-5000": (plistlib.FMT_XML, lambda: records(5000)),
    "xml-detection": (plistlib.FMT_XML, detection),
}


def main(argv):
    if len(argv) != 3 or (argv[1] not in CASES and argv[1] not in TEXTS):
        sys.stderr.write(__doc__)
        return 2
    name, path = argv[1], argv[2]
    if name in TEXTS:
        with open(path, "wb") as f:
            f.write(TEXTS[name](name))
        return 0
    fmt, make = CASES[name]
    items = make()
    top = {
        "Binding": "Heap/Measured/Kind",
        "Properties": {"uuid": "U-" + name, "count": len(items)},
        "SubmissionData": {"k": items},
    }
    with open(path, "wb") as f:
        plistlib.dump(top, f, fmt=fmt, sort_keys=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
