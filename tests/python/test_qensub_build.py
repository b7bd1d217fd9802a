"""A report built through the C interface (from Python) and one built by `qensub build` with the same
values serialize to the same objects, read by plistlib; only what is new in every report differs."""

import datetime
import os
import plistlib
import subprocess

import pytest

import qensub

QENSUB = os.environ["QENSUB_PROGRAM"]
CONTROL_FILE = os.path.join(os.environ["QENSUB_SOURCE_DIR"], "tests", "fixtures", "capi", "control.xml")
UTC = datetime.timezone.utc

# The values of both reports: a name, the Python value and the --set argument of `qensub build`.
DIS_VALUES = [
    ("X-Scan-Technology", "scanner ✓", "X-Scan-Technology=scanner ✓"),
    ("X-Scan-Engine-Version", "7.1", "9=7.1"),
    ("X-Scan-Signatures-Sequence", -4711, "X-Scan-Signatures-Sequence:int=-4711"),
    ("X-Scan-Signatures-Version", 2.25, "X-Scan-Signatures-Version:real=2.25"),
    ("X-Customer-Type", True, "X-Customer-Type:bool=true"),
    ("X-Date-Detected", datetime.datetime(2023, 11, 14, 22, 13, 20, tzinfo=UTC),
     "X-Date-Detected:date=2023-11-14T22:13:20Z"),
    ("X-Content-Checksum", b"\x00\x01\x02\xff", "X-Content-Checksum:data=@{bytes}"),
]

PING_VALUES = [
    ("module", "Scan", "module=Scan"),
    ("b", "Module-Name", "b=Module-Name"),
    ("error", True, "error:bool=true"),
    ("Platform", "linux", "Platform=linux"),
    ("c", 3, "c:int=3"),
]


def built_by_qensub(root, kind, values, tmp_path, *options):
    checksum = tmp_path / "checksum.bin"
    checksum.write_bytes(b"\x00\x01\x02\xff")
    output = tmp_path / ("%s.bplist" % kind)
    sets = []
    for _, _, argument in values:
        sets += ["--set", argument.replace("{bytes}", str(checksum))]
    subprocess.run([QENSUB, "--root", root, "build", kind, *options, *sets, "-o", str(output)], check=True)
    return plistlib.loads(output.read_bytes())


def comparable(serialized, new_values):
    """The serialized report less its "uuid" and the values that every new report makes afresh."""
    serialized["Properties"].pop("uuid")
    for name in new_values:
        serialized["SubmissionData"].pop(name)
    return serialized


@pytest.mark.parametrize("kind,make", [("detection", qensub.Detection), ("sample", qensub.Sample)])
@pytest.mark.parametrize("control_file", [False, True], ids=["without control file", "with control file"])
def test_dis_reports_are_the_same(state_root, tmp_path, kind, make, control_file):
    report = make(product="Qenvale Antivirus", component="Scanner")
    options = ["--product", "Qenvale Antivirus", "--component", "Scanner", "--server", "http://127.0.0.1:9/dis"]
    if control_file:
        report.apply_control_file(CONTROL_FILE)
        options += ["--control-file", CONTROL_FILE]
    for name, value, _ in DIS_VALUES:
        report[name] = value
    report.set_server("http://127.0.0.1:9/dis")
    ours = plistlib.loads(report.to_bytes())
    theirs = built_by_qensub(state_root, kind, DIS_VALUES, tmp_path, *options)
    assert comparable(ours, ["X-Date-Created"]) == comparable(theirs, ["X-Date-Created"])
    assert ours["Properties"]["completeUrl"] == "http://127.0.0.1:9/dis"


@pytest.mark.parametrize("control_file,server", [(False, "http://127.0.0.1:9/n/p"),
                                                 (False, "https://127.0.0.1:40000/n/p"),
                                                 (True, None)],
                         ids=["with a server", "with a port above 32767", "with control file"])
def test_statistics_pings_are_the_same(state_root, tmp_path, control_file, server):
    ping = qensub.StatPing()
    options = ["--standard"]
    if control_file:
        ping.apply_control_file(CONTROL_FILE)
        options += ["--control-file", CONTROL_FILE]
    if server:
        ping.set_server(server)
        options += ["--server", server]
    ping["*"] = True
    for name, value, _ in PING_VALUES:
        ping[name] = value
    ours = plistlib.loads(ping.to_bytes())
    theirs = built_by_qensub(state_root, "statping", PING_VALUES, tmp_path, *options)
    assert comparable(ours, []) == comparable(theirs, [])
    assert ours["SubmissionData"]["error"] == "0"
