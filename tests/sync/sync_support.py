"""What the sync's script tests share: CP932 files, a free port, waiting with a bound, and
servers that end with the test process."""

import ctypes
import signal
import socket
import time


def sjis(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp932")


def end_with_parent():
    # A server of a test that is killed outright (a timeout) goes with it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, seconds=20.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)
