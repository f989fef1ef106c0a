"""An independent client of printer-sim: Debian's python3-thrift with code generated from the
project's IDL, and SM4 framing from python3-cryptography. It logs in, reads the security
settings, unwraps the print key and proves it with the check value, sends a small job over the
print port and finds it in the output folder.

    sim_client_test.py --program <printer-sim> --gen-py <generated python dir> [--address A]
"""

import argparse
import base64
import ctypes
import json
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from signal_cleanup import unittest_main  # noqa: E402

BUILTIN_KEY = bytes.fromhex("3a7e01c45e92e80f66d12c9ab740f518")
ARGS = None


def sm4(key, data, encrypt):
    cipher = Cipher(algorithms.SM4(key), modes.ECB())
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def pad(data):
    padder = padding.PKCS7(128).padder()
    return padder.update(data) + padder.finalize()


def unpad(data):
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(data) + unpadder.finalize()


def load_thrift(gen_py):
    sys.path.insert(0, gen_py)
    global TTransport, TSocket, TBinaryProtocol, TMultiplexedProtocol, ttypes, UserServer, SecurityServer
    global PrintServer
    from thrift.transport import TTransport, TSocket
    from thrift.protocol import TBinaryProtocol, TMultiplexedProtocol
    from Model import ttypes
    from User import UserServer
    from Security import SecurityServer
    from Print import PrintServer


def frame_transport_class():
    class SM4FrameTransport(TTransport.TTransportBase):
        """One message per frame: a big-endian length, then the SM4-ECB/PKCS#7 ciphertext."""

        def __init__(self, inner, key):
            self.inner = inner
            self.key = key
            self.written = bytearray()
            self.message = b""
            self.position = 0

        def isOpen(self):
            return self.inner.isOpen()

        def open(self):
            self.inner.open()

        def close(self):
            self.inner.close()

        def write(self, buf):
            self.written += buf

        def flush(self):
            if self.written:
                body = sm4(self.key, pad(bytes(self.written)), True)
                self.inner.write(struct.pack(">i", len(body)) + body)
                self.written = bytearray()
            self.inner.flush()

        def read(self, size):
            if self.position >= len(self.message):
                (length,) = struct.unpack(">i", self.inner.readAll(4))
                self.message = unpad(sm4(self.key, self.inner.readAll(length), False))
                self.position = 0
            chunk = self.message[self.position:self.position + size]
            self.position += len(chunk)
            return chunk

    return SM4FrameTransport


def set_parent_death_signal():
    """In the child before exec: the kernel kills printer-sim when this test process ends, even
    when it is killed or crashes before it could stop the simulator."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def ports_free(address, ports):
    for port in ports:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind((address, port))
            except OSError:
                return False
    return True


def free_address(preferred, ports=(9202, 9201, 9100)):
    """preferred when the printer's ports are free there, else a free loopback address."""
    if ports_free(preferred, ports):
        return preferred
    for _ in range(200):
        candidate = "127.0.%d.%d" % (random.randint(100, 254), random.randint(1, 254))
        if ports_free(candidate, ports):
            return candidate
    raise RuntimeError("no loopback address with the printer's ports free")


class Printer:
    """printer-sim as a child process with its own output folder, on the preferred address or,
    when another process holds a port there, on a free one (self.address)."""

    def __init__(self, program, preferred):
        self.folder = tempfile.mkdtemp(prefix="printer-sim-py-")
        self.output = os.path.join(self.folder, "out")
        self.process = None
        try:
            for attempt in range(5):
                self.address = free_address(preferred)
                if self._start(program, last=attempt == 4):
                    return
        except BaseException:
            self.stop()
            raise

    def _start(self, program, last):
        self.process = subprocess.Popen([program, "--address", self.address, "--output", self.output],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        preexec_fn=set_parent_death_signal)
        line = self.process.stdout.readline()
        if line.startswith("printer-sim ready"):
            return True
        self.process.kill()
        errors = self.process.communicate(timeout=10)[1]
        self.process = None
        if "cannot listen on" in errors and not last:
            return False
        raise RuntimeError("printer-sim did not start: " + line + errors)

    def stop(self):
        status = None
        if self.process is not None:
            self.process.send_signal(signal.SIGTERM)
            try:
                status = self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.process.stderr.close()
            self.process = None
        shutil.rmtree(self.folder, ignore_errors=True)
        return status

    def read(self, name, mode="rb"):
        with open(os.path.join(self.output, name), mode) as f:
            return f.read()

    def calls(self):
        with open(os.path.join(self.output, "calls.jsonl")) as f:
            return [json.loads(line) for line in f]


class PythonClientTest(unittest.TestCase):
    def setUp(self):
        self.printer = Printer(ARGS.program, ARGS.address)
        # Stopped whatever the test does, a failure in the rest of setUp included.
        self.addCleanup(self.printer.stop)
        self.frames = frame_transport_class()
        self.open_transports = []

    def tearDown(self):
        for transport in self.open_transports:
            transport.close()
        self.assertEqual(self.printer.stop(), 0)

    def channel(self, port, key):
        socket = TSocket.TSocket(self.printer.address, port)
        socket.setTimeout(10000)
        transport = self.frames(socket, key)
        transport.open()
        self.open_transports.append(transport)
        return TBinaryProtocol.TBinaryProtocol(transport)

    def test_prints_a_job_with_the_print_key_it_unwraps_from_the_security_settings(self):
        command = self.channel(9202, BUILTIN_KEY)
        users = UserServer.Client(TMultiplexedProtocol.TMultiplexedProtocol(command, "UserService"))
        security = SecurityServer.Client(TMultiplexedProtocol.TMultiplexedProtocol(command, "SecurityService"))

        login = users.login(ttypes.RequestContext(
            loginArgs=ttypes.LoginArgs(account="defaultUser", password="", domain=""))).loginResponse
        self.assertEqual(login.resultCode, ttypes.ResultCode.CODE_SUCCESS)
        token = login.token

        settings = security.getSecuritySettings(ttypes.RequestContext(
            getSecuritySettingsArgs=ttypes.GetSecuritySettingsArgs(token=token))).getSecuritySettingsResponse
        self.assertEqual(settings.resultCode, ttypes.ResultCode.CODE_SUCCESS)
        document = json.loads(settings.settings)
        entry = [e for e in document["encryptions"] if e["name"] == "printPrivateChannel"][0]
        context = entry["method"]["context"]
        self.assertEqual(context["algorithm"], "SM4")
        self.assertEqual(len(context["key"]), 44)
        self.assertEqual(len(context["checkValue"]), 24)
        print_key = unpad(sm4(BUILTIN_KEY, base64.b64decode(context["key"]), False))
        self.assertEqual(len(print_key), 16)
        check = base64.b64decode(context["checkValue"])
        self.assertEqual(sm4(print_key, pad(bytes(8)), True), check[:16])

        # The print port speaks the print service with bare method names, in the print key.
        printing = PrintServer.Client(self.channel(9201, print_key))
        job = printing.requestPrint(ttypes.RequestContext(
            requestPrintArgs=ttypes.RequestPrintArgs(token=token))).requestPrintResponse
        self.assertEqual(job.resultCode, 0)
        blocks = [b"%!PS-Adobe-3.0\n\x00\x01\x02", b"showpage\n"]
        for index, block in enumerate(blocks):
            reply = printing.submitJobData(ttypes.RequestContext(submitJobDataArgs=ttypes.SubmitJobDataArgs(
                token=token, jobID=job.jobID, index=index, blockData=block))).submitJobDataResponse
            self.assertEqual(reply.resultCode, 0)
            self.assertEqual(reply.dataOffset, sum(len(b) for b in blocks[:index + 1]))
        ticket = "<?xml version=\"1.0\"?><job>python</job>"
        done = printing.finishJobData(ttypes.RequestContext(finishJobDataArgs=ttypes.FinishJobDataArgs(
            token=token, jobID=job.jobID, jobInfo=ticket))).finishJobDataResponse
        self.assertEqual(done.resultCode, 0)
        self.assertEqual(users.logout(ttypes.RequestContext(
            logoutArgs=ttypes.LogoutArgs(token=token))).logoutResponse.resultCode, 0)

        self.assertEqual(self.printer.read("job-%s.prn" % job.jobID), b"".join(blocks))
        self.assertEqual(self.printer.read("job-%s.xml" % job.jobID, "r"), ticket)
        self.assertEqual(json.loads(self.printer.read("job-%s.json" % job.jobID))["state"], "completed")
        self.assertEqual([c["method"] for c in self.printer.calls()],
                         ["login", "getSecuritySettings", "requestPrint", "submitJobData", "submitJobData",
                          "finishJobData", "logout"])

    def test_refuses_a_request_without_its_arguments(self):
        command = self.channel(9202, BUILTIN_KEY)
        users = UserServer.Client(TMultiplexedProtocol.TMultiplexedProtocol(command, "UserService"))
        security = SecurityServer.Client(TMultiplexedProtocol.TMultiplexedProtocol(command, "SecurityService"))
        self.assertEqual(users.login(ttypes.RequestContext()).loginResponse.resultCode,
                         ttypes.ResultCode.CODE_INVALIDVALUE)
        self.assertEqual(security.getSecuritySettings(ttypes.RequestContext()).getSecuritySettingsResponse.resultCode,
                         ttypes.ResultCode.CODE_INVALIDVALUE)
        self.assertEqual([c.get("missingArgs") for c in self.printer.calls()], [True, True])

    def test_refuses_a_print_channel_keyed_with_the_built_in_key(self):
        printing = PrintServer.Client(self.channel(9201, BUILTIN_KEY))
        with self.assertRaises(Exception):
            printing.requestPrint(ttypes.RequestContext(requestPrintArgs=ttypes.RequestPrintArgs(token="x")))
        self.assertEqual(self.printer.calls(), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--gen-py", required=True)
    parser.add_argument("--address", default="127.0.0.35")
    ARGS, rest = parser.parse_known_args()
    load_thrift(ARGS.gen_py)
    unittest_main([sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
