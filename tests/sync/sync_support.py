"""What the sync's script tests share: CP932 files, a free port, waiting with a bound, and
servers that end with the test process."""

import ctypes
import os
import signal
import socket
import subprocess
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


def listens(port):
    """Whether something accepts connections on 127.0.0.1:`port`."""
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def start_server(command, log, name, ready):
    """Starts a test's server, its standard error appended to `log`, and waits until `ready()`.
    A server that ends first, or is never ready, is stopped by its PID and its log shown."""
    with open(log, "ab") as errors:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors,
                                   stdin=subprocess.DEVNULL, preexec_fn=end_with_parent)

    def started():
        if process.poll() is not None:
            raise AssertionError(f"{name} ended: " + open(log, errors="replace").read())
        return ready()
    try:
        wait_for(started, f"{name} to listen")
    except BaseException:
        stop_server(process)
        raise
    return process


def stop_server(process):
    """Ends a server a test started, by its PID: SIGTERM, then SIGKILL when it lingers."""
    if process and process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait(timeout=20)
