"""Fixtures of the Python package's tests: the package and the test peers on the path, and a private
root for the SDK's persistent state."""

import os
import sys

import pytest

SOURCE = os.environ["QENSUB_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "bindings", "python"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "servers"))

import peers  # noqa: E402
import qensub  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def state_root():
    """A root for the SDK's state (never the machine's own), short enough for the message port's socket
    path. One for the session: the SDK keeps the platform facts it read (the machine GUID among them) for
    the process's lifetime, so the programs the tests start must see the same state."""
    with peers.short_root() as root:
        qensub.set_state_root(root)
        yield root
