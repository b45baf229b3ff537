"""Failures, bounded waits and child processes, shared by the end-to-end tests (e2e.py) and
the input-method stack (ime.py)."""

import ctypes
import signal
import subprocess
import time

TIMEOUT = 10.0
PR_SET_PDEATHSIG = 1


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.02)


def end_process(proc, grace=TIMEOUT):
    """SIGTERM, and SIGKILL if `proc` is still there after `grace` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(TIMEOUT)


def end_with_parent():
    # Children of a test that is killed outright go with it.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
