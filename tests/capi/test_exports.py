"""The library exports every function that qensub.h declares, each with the library's symbol version,
and no other symbol of the C interface's prefix."""

import os
import re
import subprocess

HEADER = os.path.join(os.environ["QENSUB_SOURCE_DIR"], "include", "QenSubmission", "qensub.h")
LIBRARY = os.environ["QENSUB_LIBRARY"]


def declared():
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    return set(re.findall(r"QENSUB_C_EXPORT[^;(]*?\b(qensub_\w+)\s*\(", text))


def exported():
    symbols = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True,
                             check=True).stdout.split("\n")
    found = {}
    for line in symbols:
        fields = line.split()
        if len(fields) == 3 and fields[2].startswith("qensub_"):
            name, _, version = fields[2].partition("@@")
            found[name] = (fields[1], version)
    return found


def test_every_declared_function_is_exported_and_versioned():
    functions = declared()
    symbols = exported()
    assert len(functions) > 20, "the header's declarations were not found"
    assert set(symbols) == functions
    for name, (kind, version) in symbols.items():
        assert kind == "T" and version == "QENSUB_0", name
