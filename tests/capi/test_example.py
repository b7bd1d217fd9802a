"""The C example program builds a detection and sends it: directly to a recording server (also under
valgrind where it runs), and through qensub-engine."""

import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ["QENSUB_SOURCE_DIR"], "tests", "servers"))
from peers import RecordingServer, SubmissionEngine, header, short_root  # noqa: E402

EXAMPLE = os.environ["QENSUB_EXAMPLE"]
VALGRIND = os.environ.get("QENSUB_VALGRIND", "")

EXPECTED_HEADERS = {
    "X-Scan-Technology": "example-scanner",
    "X-Scan-Engine-Version": "7.1",
    "X-Scan-Threat-Categories": "EICAR-Test-File",
    "X-Scan-Signatures-Sequence": "4711",
    "X-Date-Detected": "Tue, 14 Nov 2023 22:13:20 GMT",
    "X-Checksum-Method": "md5",
}

RUNNERS = [pytest.param([], id="plain"),
           pytest.param([VALGRIND, "--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                         "--error-exitcode=99"], id="valgrind",
                        marks=pytest.mark.skipif(not VALGRIND, reason="valgrind is not used in this build"))]


def check_detection(request):
    assert request["method"] == "POST"
    assert request["path"] == "/dis/detection"
    for name, value in EXPECTED_HEADERS.items():
        assert header(request, name) == value, name
    assert header(request, "X-Platform-GUID")


@pytest.mark.parametrize("runner", RUNNERS)
def test_sends_a_detection_directly(tmp_path, runner):
    with RecordingServer(str(tmp_path)) as server:
        run = subprocess.run(runner + [EXAMPLE, "--root", str(tmp_path / "root"), "--server",
                                       server.url("/dis/detection")],
                             capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, run.stderr
        assert run.stdout == "result 0, HTTP status 200, retry interval -1\n"
        requests = server.requests()
    assert len(requests) == 1
    check_detection(requests[0])


def test_reports_the_servers_refusal(tmp_path):
    answers = [{"status": 503, "retry_after": "120"}]
    with RecordingServer(str(tmp_path), answers) as server:
        run = subprocess.run([EXAMPLE, "--root", str(tmp_path / "root"), "--server", server.url("/dis/detection")],
                             capture_output=True, text=True, timeout=600)
    assert run.returncode == 1
    assert run.stdout == "result 129, HTTP status 503, retry interval 120\n"
    assert "the server answered 503 (result 129) (QENSUB_ERROR_SEND)" in run.stderr


def test_hands_a_detection_to_the_engine(tmp_path):
    with short_root() as root, RecordingServer(str(tmp_path)) as server:
        control = tmp_path / "control.xml"
        control.write_text(CONTROL_FILE % server.port)
        with SubmissionEngine(root) as engine:
            run = subprocess.run([EXAMPLE, "--root", root, "--control-file", str(control), "--engine"],
                                 capture_output=True, text=True, timeout=600)
            assert run.returncode == 0, run.stderr + engine.log()
            requests = server.wait_for_requests(1)
    check_detection(requests[0])
    assert header(requests[0], "X-Client-SCD-Sequence") == "5"


CONTROL_FILE = """<?xml version="1.0" encoding="UTF-8"?>
<controlSettings>
  <scd scdVersion="1.0" scdSequence="5">
    <control type="DIS_Ping_{DE95C124-EAC6-4320-90F3-BEDD2F026AA5}">
      <product product="Qenvale Antivirus">
        <component component="Scanner">
          <server URI="/dis/detection" port="%d" proto="http">127.0.0.1</server>
        </component>
      </product>
    </control>
  </scd>
</controlSettings>
"""
