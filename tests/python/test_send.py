"""Sending from Python: directly to the recording server, and through qensub-engine from a program
the engine connection trusts."""

import os
import shutil
import subprocess
import sys
import textwrap
import urllib.parse

import pytest

import peers
import qensub

BINARY_DIR = os.environ["QENSUB_BINARY_DIR"]
PACKAGE_DIR = os.path.join(os.environ["QENSUB_SOURCE_DIR"], "bindings", "python")


def detection():
    report = qensub.Detection(product="Qenvale Antivirus", component="Scanner")
    report["X-Scan-Technology"] = "python-scanner"
    report["X-Scan-Signatures-Sequence"] = 12
    report["X-Content-Checksum"] = b"\x00\xff"
    return report


def test_direct_send_arrives_with_the_headers(tmp_path):
    report = detection()
    with peers.RecordingServer(str(tmp_path)) as server:
        report.set_server(server.url("/dis/detection"))
        outcome = report.send_direct(timeout=300)
        requests = server.requests()
    assert (outcome.result, outcome.http_status, outcome.retry_interval) == (0, 200, None)
    assert len(requests) == 1
    request = requests[0]
    assert request["method"] == "POST" and request["path"] == "/dis/detection"
    assert peers.header(request, "X-Scan-Technology") == "python-scanner"
    assert peers.header(request, "X-Scan-Signatures-Sequence") == "12"
    assert peers.header(request, "X-Content-Checksum") == "AP8="
    assert peers.header(request, "X-Platform-GUID") == report["X-Platform-GUID"]


def test_direct_send_of_a_ping_carries_its_values_in_the_query(tmp_path):
    ping = qensub.StatPing()
    ping["module"] = "Scan"
    ping["b"] = "Module Name"
    ping["error"] = True
    with peers.RecordingServer(str(tmp_path)) as server:
        ping.set_server(server.url("/n/p"))
        outcome = ping.send_direct(timeout=300)
        requests = server.requests()
    assert (outcome.result, outcome.http_status) == (0, 200)
    assert len(requests) == 1 and requests[0]["method"] == "GET" and requests[0]["path"] == "/n/p"
    query = urllib.parse.parse_qs(requests[0]["query"])
    assert query["module"] == ["Scan"] and query["b"] == ["Module Name"] and query["error"] == ["0"]


@pytest.mark.parametrize("answer,result", [({"status": 503, "retry_after": "90"}, (129, 503, 90)),
                                           ({"status": 500}, (128, 500, None)),
                                           ({"status": 404}, (255, 404, None))])
def test_direct_send_that_the_server_refuses_raises(tmp_path, answer, result):
    report = detection()
    with peers.RecordingServer(str(tmp_path), [answer]) as server:
        report.set_server(server.url("/dis/detection"))
        with pytest.raises(qensub.SendError) as raised:
            report.send_direct(timeout=300)
    outcome = raised.value.outcome
    assert (outcome.result, outcome.http_status, outcome.retry_interval) == result
    assert raised.value.name == "QENSUB_ERROR_SEND"
    assert raised.value.message == "the server answered %d (result %d)" % (result[1], result[0])


def test_direct_send_that_reaches_no_server_raises(tmp_path):
    report = detection()
    with peers.RecordingServer(str(tmp_path)) as server:
        url = server.url("/dis/detection")
    report.set_server(url)  # the server has stopped: nothing listens there
    with pytest.raises(qensub.SendError) as raised:
        report.send_direct(timeout=300)
    outcome = raised.value.outcome
    assert outcome.result != 0 and outcome.http_status == 0 and outcome.retry_interval is None
    assert raised.value.message == "the send ended without an answer from the server (result %d)" % outcome.result


def test_direct_send_to_a_server_that_never_answers_stops_at_the_limit(tmp_path):
    report = detection()
    with peers.RecordingServer(str(tmp_path), [{"action": "hang"}]) as server:
        report.set_server(server.url("/dis/detection"))
        with pytest.raises(qensub.SendError) as raised:
            report.send_direct(timeout=0.5)
    assert raised.value.message == "no outcome within 0.5 seconds"
    assert raised.value.outcome.result == 255 and raised.value.outcome.http_status == 0


def test_an_untrusted_program_cannot_reach_the_engine():
    # The interpreter running the tests is not signed by this build.
    with pytest.raises(qensub.Error) as raised:
        detection().send()
    assert raised.value.name == "QENSUB_ERROR_ENGINE"


SENDER = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import qensub
    qensub.set_state_root(sys.argv[2])
    report = qensub.Detection(product="Qenvale Antivirus", component="Scanner")
    report["X-Scan-Technology"] = "python-scanner"
    report["X-Date-Detected"] = __import__("datetime").datetime(2023, 11, 14, 22, 13, 20,
                                                                  tzinfo=__import__("datetime").timezone.utc)
    report.set_server(sys.argv[3])
    report.send()
    print(report.uuid)
""")


def signed_interpreter(folder):
    """A copy of this interpreter signed with the build's identity, as a product signs its own."""
    interpreter = os.path.join(folder, "python3")
    shutil.copy(os.path.realpath(sys.executable), interpreter)
    signing = os.path.join(BINARY_DIR, "signing")
    subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-signer",
                    os.path.join(signing, "signer.pem"), "-inkey", os.path.join(signing, "signer.key"), "-in",
                    interpreter, "-out", interpreter + ".sig"], check=True)
    return interpreter


def test_send_through_the_engine_arrives_with_the_headers(state_root, tmp_path):
    folder = os.path.join(BINARY_DIR, "tests", "python", "signed-interpreter")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, mode=0o755)
    interpreter = signed_interpreter(folder)
    with peers.RecordingServer(str(tmp_path)) as server, peers.SubmissionEngine(state_root) as engine:
        run = subprocess.run([interpreter, "-c", SENDER, PACKAGE_DIR, state_root, server.url("/dis/detection")],
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, run.stderr + engine.log()
        uuid = run.stdout.strip()
        requests = server.wait_for_requests(1)
    assert len(requests) == 1
    assert peers.header(requests[0], "X-Scan-Technology") == "python-scanner"
    assert peers.header(requests[0], "X-Date-Detected") == "Tue, 14 Nov 2023 22:13:20 GMT"
    assert uuid in engine.log()
    shutil.rmtree(folder, ignore_errors=True)
