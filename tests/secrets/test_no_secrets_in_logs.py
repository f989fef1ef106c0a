#!/usr/bin/python3
"""No secret reaches a log: prints through a private cupsd (LogLevel debug) with qmvmon as the
queues' last filter into printer-sim, on the good paths and on failing ones, then searches cupsd's
logs, the filter's standard error (which cupsd logs) and each simulator's standard error and call
log for the secrets of those runs.

The secrets are learned independently of the programs: each printer is reached through a wiretap
that relays the connections, decrypts every frame with the built-in key or the print key (Debian's
python3-cryptography), reads the messages with Debian's python3-thrift and keeps every session
token, password and wrapped print key that went over the wire. The print key itself is fixed per
run (printer-sim --print-key) and the account's password set on both sides.

Secrets searched for: the print key (raw bytes, hexadecimal in either case, Base64) and its wrapped
Base64 form, the built-in key (hexadecimal), every session token, and the password with its MD5 and
SHA-256 digests (hexadecimal in either case).
"""
import argparse
import base64
import hashlib
import json
import os
import pathlib
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "cups"))
sys.path.insert(0, str(REPO / "tests" / "support"))
from loopback import free_address, socket_uri, start_child, stop_child  # noqa: E402
from signal_cleanup import unittest_main  # noqa: E402

SANDBOX = REPO / "scripts" / "cups-sandbox.sh"
FILTER_USER = "lp"
COMMAND_TIMEOUT = 30
JOB_TIMEOUT = 60
BUILTIN_KEY = bytes.fromhex("3a7e01c45e92e80f66d12c9ab740f518")

QMVMON = None
PRINTER_SIM = None
USB_BACKEND = None

WRAPPER = """#!/bin/bash
# The queue's last filter: qmvmon with this test's settings file.
export QMVMON_CONF={conf}
exec -a "$PRINTER" {qmvmon} "$@"
"""


def run(*command, check=True, env=None, timeout=COMMAND_TIMEOUT):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env,
                            timeout=timeout)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Wiretap:
    """Relays one address's printer ports to a printer on another address and reads the secrets
    that pass: frames are decrypted with each known key in turn (both keys share the raw port)."""

    PORTS = (9202, 9201, 9100)

    def __init__(self, listen, printer, keys):
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        self._cipher = lambda key: Cipher(algorithms.SM4(key), modes.ECB())
        self.listen = listen
        self.printer = printer
        self.keys = keys
        self.tokens = set()
        self.passwords = set()
        self.wrapped_keys = set()
        self.messages = 0
        self.unreadable = 0
        self._lock = threading.Lock()
        self._servers = []
        self._stop = threading.Event()
        try:
            for port in self.PORTS:
                server = socket.create_server((listen, port), reuse_port=False)
                server.settimeout(0.2)
                self._servers.append(server)
        except OSError:
            self.close()
            raise
        for server, port in zip(self._servers, self.PORTS):
            threading.Thread(target=self._accept, args=(server, port), daemon=True).start()

    def close(self):
        self._stop.set()
        for server in self._servers:
            server.close()

    def _accept(self, server, port):
        while not self._stop.is_set():
            try:
                client, _ = server.accept()
            except (socket.timeout, OSError):
                continue
            try:
                upstream = socket.create_connection((self.printer, port), timeout=5)
            except OSError:
                client.close()
                continue
            upstream.settimeout(None)
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(source, sink), daemon=True).start()

    def _pump(self, source, sink):
        pending = b""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
                pending += data
                while len(pending) >= 4:
                    length = int.from_bytes(pending[:4], "big", signed=True)
                    if length < 0 or length > 64 * 1024 * 1024:
                        pending = b""  # not a frame stream (a plain job): nothing to read
                        break
                    if len(pending) < 4 + length:
                        break
                    self._read_frame(pending[4:4 + length])
                    pending = pending[4 + length:]
        except OSError:
            pass
        finally:
            # Whichever side ends first ends the other; the second pump closes what is left.
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                end.close()

    def _decrypt(self, body):
        if not body or len(body) % 16:
            return None
        for key in self.keys:
            decryptor = self._cipher(key).decryptor()
            plain = decryptor.update(body) + decryptor.finalize()
            pad = plain[-1]
            if 1 <= pad <= 16 and plain[-pad:] == bytes([pad]) * pad:
                message = self._message(plain[:-pad])
                if message is not None:
                    return message
        return None

    def _message(self, plain):
        from thrift.protocol import TBinaryProtocol
        from thrift.Thrift import TMessageType, TType
        from thrift.transport import TTransport
        from Model.ttypes import RequestContext, ResponseContext
        try:
            protocol = TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(plain))
            _, kind, _ = protocol.readMessageBegin()
            protocol.readStructBegin()
            envelope = None
            while True:
                _, ftype, fid = protocol.readFieldBegin()
                if ftype == TType.STOP:
                    break
                if ftype == TType.STRUCT and fid == 1 and kind in (TMessageType.CALL, TMessageType.ONEWAY):
                    envelope = RequestContext()
                    envelope.read(protocol)
                elif ftype == TType.STRUCT and fid == 0 and kind == TMessageType.REPLY:
                    envelope = ResponseContext()
                    envelope.read(protocol)
                else:
                    protocol.skip(ftype)
            return envelope if envelope is not None else ()
        except Exception:
            return None

    def _read_frame(self, body):
        envelope = self._decrypt(body)
        with self._lock:
            if envelope is None:
                self.unreadable += 1
                return
            self.messages += 1
            if envelope == ():
                return
            for member in vars(envelope).values():
                if member is None:
                    continue
                token = getattr(member, "token", None)
                if token:
                    self.tokens.add(token)
                password = getattr(member, "password", None)
                if password:
                    self.passwords.add(password)
                settings = getattr(member, "settings", None)
                if settings:
                    self.wrapped_keys.update(wrapped_print_keys(settings))


def wrapped_print_keys(settings):
    try:
        root = json.loads(settings)
        return {entry["method"]["context"]["key"] for entry in root.get("encryptions", [])
                if isinstance(entry, dict) and entry.get("method", {}).get("context", {}).get("key")}
    except (ValueError, AttributeError, TypeError, KeyError):
        return set()


def secret_forms(name, value):
    """The forms in which a secret could be written out: (description, bytes)."""
    forms = []
    if isinstance(value, bytes):
        forms.append((f"{name} (raw)", value))
        forms.append((f"{name} (hex)", value.hex().encode()))
        forms.append((f"{name} (HEX)", value.hex().upper().encode()))
        forms.append((f"{name} (Base64)", base64.b64encode(value)))
    else:
        text = value.encode()
        forms.append((name, text))
        for case in (text.lower(), text.upper()):
            if case != text:
                forms.append((f"{name} (other case)", case))
    return forms


def find_secrets(files, forms):
    """Each (secret, file, line) where a secret form occurs."""
    found = []
    for path in files:
        data = path.read_bytes()
        for description, form in forms:
            at = data.find(form)
            if at >= 0:
                start = data.rfind(b"\n", 0, at) + 1
                end = data.find(b"\n", at)
                line = data[start:end if end >= 0 else len(data)].decode(errors="replace")
                found.append(f"{description} in {path}: {line[:300]}")
    return found


class Printer:
    """printer-sim on a free address, reached by the queue through a wiretap on another; nothing of
    it stays behind when it cannot start."""

    def __init__(self, folder, name, print_key, settings, *options):
        self.output = folder / name
        self.stderr_path = folder / f"{name}.log"
        self.tap = None
        ready = folder / f"{name}.ready"
        address = free_address()
        with open(self.stderr_path, "wb") as log:
            self.process = start_child(
                [PRINTER_SIM, "--address", address, "--output", self.output, "--ready-file", ready,
                 "--settings", settings, "--print-key", print_key.hex(), *options],
                stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: ready.exists() or self.process.poll() is not None, 10, f"{name} to start")
            if self.process.poll() is not None:
                raise RuntimeError(f"printer-sim {name} ended at start: {self.stderr_path.read_text()}")
            self.tap = Wiretap(free_address(), address, [BUILTIN_KEY, print_key])
        except BaseException:
            self.stop()
            raise

    @property
    def address(self):
        """Where the queue reaches it: the wiretap's address."""
        return self.tap.listen

    def stop(self):
        if self.tap:
            self.tap.close()
        stop_child(self.process)

    def log_files(self):
        return [self.stderr_path, self.output / "calls.jsonl"]


class NoSecretsInLogsTest(unittest.TestCase):
    def test_no_secret_of_a_run_reaches_a_log(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="qv-secrets-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        folder.chmod(0o755)
        programs = folder / "programs"
        programs.mkdir(mode=0o755)

        password = "Pw-" + secrets.token_hex(8)
        print_key = secrets.token_bytes(16)
        conf = programs / "qmvmon.conf"
        conf.write_text(f"builtin_key = {BUILTIN_KEY.hex()}\naccount = defaultUser\npassword = {password}\n")
        conf.chmod(0o640)
        if os.geteuid() == 0:
            shutil.chown(conf, "root", FILTER_USER)
        wrapper = programs / "qmvmon"
        wrapper.write_text(WRAPPER.format(conf=conf, qmvmon=QMVMON))
        wrapper.chmod(0o755)

        def printer(name, *options, accepted=password, **settings):
            path = folder / f"{name}.json"
            path.write_text(json.dumps({"accounts": [{"name": "defaultUser", "passwords": [accepted]}],
                                        **settings}))
            p = Printer(folder, name, print_key, path, *options)
            self.addCleanup(p.stop)
            printers[name] = p
            return p.address

        printers = {}
        new = printer("new")
        old = printer("old", "--server-version", "server-1.9.9-1")
        usb = printer("usb")
        # The printer proves a different check value: the filter refuses the unwrapped key.
        wrong_check = printer("wrongcheck", checkPlaintext="1111111111111111")
        # The printer takes another password: the login is refused.
        refused = printer("refused", accepted="not-" + password)
        # The printer answers a block with a frame of garbage.
        garbage = printer("garbage", "--fault", '{"method":"submitJobData","action":"garbage","after":1}')

        cups = folder / "cups"
        sandbox = lambda *args, check=True, timeout=COMMAND_TIMEOUT: run("bash", SANDBOX, *args, check=check,
                                                                         timeout=timeout)
        cups.mkdir()
        # Stopped even when the start fails half-way.
        self.addCleanup(sandbox, "stop", cups, check=False)
        sandbox("start", cups, "--filter", wrapper, "--usb-backend", USB_BACKEND)
        env = dict(os.environ, CUPS_SERVER=str(cups / "cupsd.sock"), HOME=str(cups / "home"))

        queues = {
            "new_printer": (socket_uri(new), "completed"),
            "old_printer": (socket_uri(old), "completed"),
            "usb_printer": (f"qvusbtest://{usb}:9100/?mod=STANDARD&psts=ONLINE", "completed"),
            "wrong_check": (socket_uri(wrong_check), "processing-stopped"),
            "refused_login": (socket_uri(refused), "processing-stopped"),
            "garbage_reply": (socket_uri(garbage), "processing-stopped"),
        }
        document = folder / "letter.txt"
        document.write_text("A confidential letter.\n" * 20000)  # a job of more than one block
        jobs = {}
        for queue, (uri, _) in queues.items():
            sandbox("add-queue", cups, queue, uri)
            result = run("lp", "-d", queue, document, env=env)
            jobs[queue] = re.search(r"request id is \S+-(\d+)", result.stdout).group(1)
        log_dir = cups / "log"
        for queue, (_, expected) in queues.items():
            # The command's own bound lies past the wait it is asked for, so that a job still running
            # is told as such rather than cut short.
            state = sandbox("wait-job", cups, jobs[queue], str(JOB_TIMEOUT), check=False,
                            timeout=JOB_TIMEOUT + COMMAND_TIMEOUT).stdout.strip()
            self.assertTrue(state.startswith(expected),
                            f"{queue}: job {jobs[queue]} ended {state}\n" +
                            "\n".join((log_dir / "error_log").read_text(errors="replace").splitlines()[-60:]))
        sandbox("stop", cups, check=False)
        for p in printers.values():
            p.stop()

        # The wiretaps saw the secrets; otherwise the search below would prove nothing.
        tokens = set().union(*(p.tap.tokens for p in printers.values()))
        wrapped = set().union(*(p.tap.wrapped_keys for p in printers.values()))
        passwords = set().union(*(p.tap.passwords for p in printers.values()))
        self.assertTrue(tokens, "no session token seen on the wire")
        self.assertTrue(wrapped, "no wrapped print key seen on the wire")
        self.assertEqual(passwords, {password})
        for name, p in printers.items():
            if name != "garbage":
                self.assertEqual(p.tap.unreadable, 0, f"{name}: frames the wiretap could not read")

        forms = secret_forms("print key", print_key) + secret_forms("built-in key", BUILTIN_KEY)
        for text in wrapped:
            forms += secret_forms("wrapped print key", text)
        for token in tokens:
            forms += secret_forms("session token", token)
        forms += secret_forms("password", password)
        forms += secret_forms("password MD5", hashlib.md5(password.encode()).hexdigest())
        forms += secret_forms("password SHA-256", hashlib.sha256(password.encode()).hexdigest())

        # The search finds what it looks for.
        probe = folder / "probe.log"
        probe.write_bytes(b"D [x] token " + sorted(tokens)[0].upper().encode() + b"\n")
        self.assertTrue(find_secrets([probe], forms))

        logs = sorted(path for path in log_dir.iterdir() if path.is_file())
        self.assertIn(log_dir / "error_log", logs)
        for p in printers.values():
            logs += [path for path in p.log_files() if path.exists()]
        error_log = (log_dir / "error_log").read_text(errors="replace")
        # Debug logging was on and the filter's lines reached the log.
        self.assertIn("QMVMON", error_log)
        self.assertRegex(error_log, r"\] DEBUG: QMVMON|\] QMVMON")
        self.assertEqual(find_secrets(logs, forms), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmvmon", required=True)
    parser.add_argument("--printer-sim", required=True)
    parser.add_argument("--usb-backend", required=True)
    parser.add_argument("--gen-py", required=True)
    arguments, rest = parser.parse_known_args()
    QMVMON = arguments.qmvmon
    PRINTER_SIM = arguments.printer_sim
    USB_BACKEND = arguments.usb_backend
    sys.path.insert(0, arguments.gen_py)
    unittest_main([sys.argv[0], *rest])
