"""Loopback addresses for the printers that tests start, and printers that end with their test.

printer-sim and the relays in front of it take fixed ports, so each needs an address of its own.
free_address() picks one on which nothing listens on those ports and reserves it for the calling
process with a lock file in the folder that ctest's runner names (else the temporary folder): test
programs that run side by side (and the fault scenarios, which take the same lock files) never pick
the same one, and an address that another process holds is skipped instead of failing the test. The
lock goes with the process, even when it is killed.
"""
import fcntl
import os
import random
import socket
import subprocess
import tempfile

PRINTER_PORTS = (9202, 9201, 9100)
# The tests with fixed addresses keep below 127.0.0.100 (the simulator's own tests, the filter's
# scenarios, the benchmark and the demo).
POOL = tuple(f"127.0.0.{n}" for n in range(100, 255))

_reserved = {}


def lock_path(address):
    # Where the test programs that run side by side, each with a TMPDIR of its own, meet: the folder
    # ctest's runner names (tests/support/own_tmpdir.py), else the temporary folder.
    folder = os.environ.get("QV_TEST_LOCK_DIR") or tempfile.gettempdir()
    return os.path.join(folder, f"qv-loopback-{address}.lock")


def _ports_free(address, ports):
    sockets = []
    try:
        for port in ports:
            probe = socket.socket()
            sockets.append(probe)
            # As the printer binds: a closed connection's TIME_WAIT does not count as taken.
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind((address, port))
            probe.listen(1)
        return True
    except OSError:
        return False
    finally:
        for probe in sockets:
            probe.close()


def free_address(ports=PRINTER_PORTS):
    """A loopback address whose ports are free, reserved until release() or the process ends."""
    candidates = [address for address in POOL if address not in _reserved]
    random.shuffle(candidates)
    for address in candidates:
        try:
            fd = os.open(lock_path(address), os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            continue  # another user's lock file: another user's test
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if _ports_free(address, ports):
            _reserved[address] = fd
            return address
        os.close(fd)
    raise RuntimeError(f"no loopback address of {POOL[0]}..{POOL[-1]} has ports {ports} free")


def free_addresses(count, ports=PRINTER_PORTS):
    return [free_address(ports) for _ in range(count)]


def release(address):
    fd = _reserved.pop(address, None)
    if fd is not None:
        os.close(fd)


def socket_uri(address):
    """A CUPS socket:// URI for printer-sim: it answers no SNMP, for which the socket backend would
    otherwise wait on every job (lpadmin takes the option only after a slash)."""
    return f"socket://{address}:9100/?snmp=false"


def start_child(command, **popen_arguments):
    """Starts a helper program that ends (SIGTERM) when the test process does, however it ends.

    Call from the main thread: the signal follows the thread that started the child."""
    return subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--", *map(str, command)], **popen_arguments)


def stop_child(process, timeout=10):
    """SIGTERM, then SIGKILL after the timeout; returns the exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode
