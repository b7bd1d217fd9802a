"""Typed values of the Python package: as set, through the binary form, through plistlib both ways,
and the errors of bad calls."""

import datetime
import math
import plistlib

import pytest

import qensub

UTC = datetime.timezone.utc
CEST = datetime.timezone(datetime.timedelta(hours=2))

# name, value as set (read back equal), value plistlib reads from the binary form
VALUES = [
    ("X-Scan-Technology", "scanner ✓ \u00e9", "scanner ✓ \u00e9"),
    ("X-Scan-Engine-Version", "", ""),
    ("X-Scan-Signatures-Sequence", -(1 << 63), -(1 << 63)),
    ("X-Client-Scan-Signatures-Sequence", (1 << 63) - 1, (1 << 63) - 1),
    ("X-Scan-Signatures-Version", 0.1, 0.1),
    ("X-Client-Scan-Signatures-Version", -2.5e300, -2.5e300),
    ("X-Customer-Type", True, True),
    ("X-Customer-Name", False, False),
    ("X-Date-Detected", datetime.datetime(2023, 11, 14, 22, 13, 20, 250000, tzinfo=UTC),
     datetime.datetime(2023, 11, 14, 22, 13, 20, 250000)),
    ("X-Date-Quarantined", datetime.datetime(2024, 2, 29, 12, 0, tzinfo=CEST), datetime.datetime(2024, 2, 29, 10, 0)),
    ("X-Date-Modified", datetime.datetime(1969, 7, 20, 20, 17, 40, tzinfo=UTC), datetime.datetime(1969, 7, 20, 20, 17, 40)),
    ("X-Content-Checksum", b"\x00\x01\xfe\xff" * 3, b"\x00\x01\xfe\xff" * 3),
    ("X-Sample-Checksum", b"", b""),
]


@pytest.fixture
def detection():
    return qensub.Detection(product="Qenvale Antivirus", component="Scanner")


@pytest.mark.parametrize("name,value,stored", VALUES, ids=[v[0] for v in VALUES])
def test_values_round_trip_through_the_binary_form_and_plistlib(detection, name, value, stored):
    detection[name] = value
    assert detection[name] == value and type(detection[name]) is type(value)
    data = detection.to_bytes()
    assert plistlib.loads(data)["SubmissionData"][name] == stored
    read = qensub.from_bytes(data)
    assert isinstance(read, qensub.Detection)
    assert read[name] == value and type(read[name]) is type(value)
    assert read.uuid == detection.uuid


def test_names_are_header_names_or_datakey_numbers(detection):
    detection[8] = "by number"
    detection["x-scan-engine-version"] = "by name in another case"
    assert detection["X-Scan-Technology"] == "by number"
    assert detection["9"] == "by name in another case"
    assert {"X-Scan-Technology", "X-Scan-Engine-Version", "X-Platform-GUID", "X-Date-Created"} <= set(detection)
    assert detection.keys() == sorted(detection.keys())
    del detection[8]
    assert "X-Scan-Technology" not in detection
    assert detection.get("X-Scan-Technology", "none") == "none"


@pytest.mark.parametrize("fmt", [plistlib.FMT_BINARY, plistlib.FMT_XML], ids=["binary", "xml"])
def test_reads_what_plistlib_writes(fmt):
    serialized = {
        "Binding": "DIS_Submission_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}/Qenvale Antivirus/Scanner",
        "Properties": {"uuid": "0F0E0D0C-0B0A-0908-0706-050403020100",
                       "controlid": "DIS_Submission_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}",
                       "product": "Qenvale Antivirus", "component": "Scanner"},
        "SubmissionData": {"X-Sample-Category": "suspicious", "X-Scan-Signatures-Sequence": 12,
                           "X-Scan-Signatures-Version": 1.5, "X-Customer-Type": True,
                           "X-Date-Detected": datetime.datetime(2020, 1, 2, 3, 4, 5),
                           "X-Content-Checksum": b"\x01\x02", "X-Customer-Name": ["a", "list"]},
    }
    sample = qensub.from_bytes(plistlib.dumps(serialized, fmt=fmt))
    assert isinstance(sample, qensub.Sample)
    assert sample.uuid == "0F0E0D0C-0B0A-0908-0706-050403020100"
    assert sample["X-Sample-Category"] == "suspicious"
    assert sample["X-Scan-Signatures-Sequence"] == 12
    assert sample["X-Scan-Signatures-Version"] == 1.5
    assert sample["X-Customer-Type"] is True
    assert sample["X-Date-Detected"] == datetime.datetime(2020, 1, 2, 3, 4, 5, tzinfo=UTC)
    assert sample["X-Content-Checksum"] == b"\x01\x02"
    with pytest.raises(qensub.Error) as raised:
        sample["X-Customer-Name"]
    assert raised.value.name == "QENSUB_ERROR_WRONG_TYPE"
    # Written again, it is the same report.
    again = plistlib.loads(sample.to_bytes())
    assert again["Properties"] == serialized["Properties"]
    assert again["SubmissionData"] == serialized["SubmissionData"]


def test_a_ping_fills_its_standard_values_when_serialized():
    ping = qensub.StatPing()
    ping["module"] = "Scan"
    ping["*"] = True
    ping["a"] = False
    ping["b"] = "Name"
    data = plistlib.loads(ping.to_bytes())["SubmissionData"]
    assert data["module"] == "Scan" and data["b"] == "Name"
    assert {"product", "version", "language", "build", "os"} <= set(data)
    assert "a" not in data and "*" not in data
    assert qensub.from_bytes(ping.to_bytes())["os"] == data["os"]


def test_machine_id_is_a_uuid_that_stays():
    first = qensub.machine_id()
    assert len(first) == 36 and first.count("-") == 4
    assert qensub.machine_id() == first


# call, exception, error name (None: not a qensub.Error), words of the message
BAD_CALLS = [
    (lambda d: qensub.Detection(product="", component="Scanner"), qensub.Error, "QENSUB_ERROR_ARGUMENT",
     "a detection or sample needs a product"),
    (lambda d: qensub.Sample(product="A/B", component="Scanner"), qensub.Error, "QENSUB_ERROR_ARGUMENT",
     'the product must not contain "/"'),
    (lambda d: d.__setitem__("X-No-Such-Header", "x"), qensub.Error, "QENSUB_ERROR_UNKNOWN_NAME",
     "'X-No-Such-Header' names no DataKey"),
    (lambda d: d["X-No-Such-Header"], qensub.Error, "QENSUB_ERROR_UNKNOWN_NAME", "names no DataKey"),
    (lambda d: d.__setitem__(15, "x"), qensub.Error, "QENSUB_ERROR_UNKNOWN_NAME", "'15' names no DataKey"),
    (lambda d: d["X-Customer-Name"], KeyError, None, "X-Customer-Name"),
    (lambda d: d.__delitem__("X-Customer-Name"), KeyError, None, "X-Customer-Name"),
    (lambda d: d.__setitem__("X-Scan-Technology", [1]), TypeError, None, "not list"),
    (lambda d: d.__setitem__(1.5, "x"), TypeError, None, "a value's name must be a str"),
    (lambda d: d.__setitem__("X-Scan-Technology", 1 << 63), OverflowError, None, "does not fit"),
    (lambda d: d.__setitem__("X-Scan-Technology", math.nan), qensub.Error, "QENSUB_ERROR_ARGUMENT",
     "the real is not finite"),
    (lambda d: d.__setitem__("X-Date-Detected", datetime.datetime(2020, 1, 1)), ValueError, None,
     "without a time zone"),
    (lambda d: d.__setitem__("X-Scan-Technology", "\ud800"), UnicodeEncodeError, None, "surrogate"),
    (lambda d: qensub.from_bytes(b"not a property list"), qensub.Error, "QENSUB_ERROR_NOT_A_REPORT",
     "the bytes are not a property list"),
    (lambda d: qensub.from_bytes(plistlib.dumps({"Properties": {"controlid": "Other"}})), qensub.Error,
     "QENSUB_ERROR_NOT_A_REPORT", "the report is of no kind this SDK knows"),
    (lambda d: qensub.StatPing().to_bytes(), qensub.Error, "QENSUB_ERROR_INCOMPLETE",
     'a statistics ping needs a "module" value'),
    (lambda d: d.apply_control_file("/nonexistent/control.xml"), qensub.Error, "QENSUB_ERROR_CONTROL_FILE",
     "cannot read the control file /nonexistent/control.xml"),
    (lambda d: d.set_server("ftp://collect.example.test/"), qensub.Error, "QENSUB_ERROR_ARGUMENT",
     "is not an http or https URL"),
    (lambda d: d.send_direct(), qensub.Error, "QENSUB_ERROR_INCOMPLETE", "the report has no usable server"),
    (lambda d: d.send_direct(timeout=-1), ValueError, None, "timeout"),
]


@pytest.mark.parametrize("call,exception,name,words", BAD_CALLS, ids=[c[3] for c in BAD_CALLS])
def test_bad_calls_raise(detection, call, exception, name, words):
    with pytest.raises(exception) as raised:
        call(detection)
    assert words in str(raised.value)
    if name is not None:
        assert raised.value.name == name
        assert words in raised.value.message
