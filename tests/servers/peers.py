"""Peers for the Python tests: the recording collection server and qensub-engine, each in a process
of its own, started on loopback or in a temporary root and stopped at the end of a `with` block.

The tests find the programs through the environment that CTest gives them: QENSUB_SOURCE_DIR,
QENSUB_ENGINE (the engine program) and QENSUB_MESSAGEPORT_FOLDER (the message-port folder's
built-in path, which the engine moves below its root).
"""

import contextlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PORT_NAME = "com.qenvale.subsdk.messageport"


def wait_until(condition, seconds, what):
    """Polls condition until it holds; fails with what after seconds (generous: the machine is shared)."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class RecordingServer:
    """tests/servers/recording_server.py on a free port below 32768 (control files carry a port as a
    signed 16-bit number); requests() gives what it recorded."""

    def __init__(self, folder, answers=()):
        self._records = os.path.join(folder, "requests.jsonl")
        answers_file = os.path.join(folder, "answers.jsonl")
        with open(answers_file, "w", encoding="utf-8") as f:
            for answer in answers:
                f.write(json.dumps(answer) + "\n")
        for port in random.sample(range(20000, 32768), 50):
            self._process = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "recording_server.py"), self._records, answers_file, str(port)],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            line = self._process.stdout.readline()
            if line.startswith("PORT "):
                self.port = int(line.split()[1])
                return
            self.stop()  # the port is taken
        raise RuntimeError("the recording server found no free port")

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def requests(self):
        if not os.path.exists(self._records):
            return []
        with open(self._records, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def wait_for_requests(self, count, seconds=120):
        wait_until(lambda: len(self.requests()) >= count, seconds, "%d requests" % count)
        return self.requests()

    def stop(self):
        self._process.terminate()
        self._process.wait()
        self._process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class SubmissionEngine:
    """qensub-engine serving below root; ready once its message port's socket exists."""

    def __init__(self, root):
        self._log = open(os.path.join(root, "engine.log"), "w", encoding="utf-8")
        self._process = subprocess.Popen([os.environ["QENSUB_ENGINE"], "--root", root], stderr=self._log)
        socket_path = root + os.environ["QENSUB_MESSAGEPORT_FOLDER"] + "/" + PORT_NAME
        try:
            wait_until(lambda: os.path.exists(socket_path) or self._process.poll() is not None, 60,
                       "the engine's socket")
        except AssertionError:
            self.stop()
            raise
        if self._process.poll() is not None:
            self.stop()
            raise RuntimeError("qensub-engine exited: " + self.log())

    def log(self):
        with open(self._log.name, encoding="utf-8") as f:
            return f.read()

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
        self._process.wait()
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


@contextlib.contextmanager
def short_root():
    """A temporary folder with a short path: the message port's socket path must fit in 108 bytes."""
    root = tempfile.mkdtemp(prefix="qs.")
    try:
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def header(request, name):
    """The value of a recorded request's header (names compared without case), or None."""
    for field, value in request["headers"]:
        if field.lower() == name.lower():
            return value
    return None
