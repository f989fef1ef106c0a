#!/usr/bin/python3
"""Prints through a private cupsd (scripts/cups-sandbox.sh) into loopback raw ports.

The queues use the driver's PPD with the pass-through stand-in in qmvmon's place: a job only
completes when the standard filters ran first and the stand-in got the job on standard input,
as qmvmon needs it. One queue goes out through the socket backend, one through the USB test
backend (its path given with --usb-backend). A last sandbox puts the channel probe
(--channel-probe) in qmvmon's place to talk with the printer through the USB test backend.
"""
import argparse
import contextlib
import os
import pathlib
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))
from signal_cleanup import unittest_main  # noqa: E402

SANDBOX = REPO / "scripts" / "cups-sandbox.sh"
PPD = REPO / "filter" / "ppd" / "qmvprint.ppd"
USB_BACKEND = None
CHANNEL_PROBE = None
COMMAND_TIMEOUT = 30
# The sandbox bounds each of its own waits on cupsd (answering 20 s, stopping 10 s, going after
# KILL 5 s) and names the one that ran out; the bound of a whole
# command lies above theirs, so that theirs is the message a hang leaves.
SANDBOX_TIMEOUT = 60
JOB_TIMEOUT = 45

PJL_START = b"\x1b%-12345X@PJL"


# The signals the tests send to what they start. A test command started in the background of a script
# runs with SIGINT and SIGQUIT ignored, and a shell started so can trap neither: a test that sends
# one sets it to its default in the child first.
SENT_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1)


def default_signals():
    """In a child before its program starts: every signal the tests send at its default."""
    for number in SENT_SIGNALS:
        signal.signal(number, signal.SIG_DFL)


@contextlib.contextmanager
def ignored_signals(*numbers):
    """The test's own process with NUMBERS ignored, as a script leaves SIGINT and SIGQUIT to a command
    it starts in the background; what the test starts inherits that."""
    before = {number: signal.signal(number, signal.SIG_IGN) for number in numbers}
    try:
        yield
    finally:
        for number, handler in before.items():
            signal.signal(number, handler)


def sandbox(*args, check=True, env=None, preexec_fn=None):
    try:
        result = subprocess.run(["bash", str(SANDBOX), *args], capture_output=True, text=True,
                                timeout=SANDBOX_TIMEOUT, env=env, preexec_fn=preexec_fn)
    except subprocess.TimeoutExpired as expired:
        raise AssertionError(f"cups-sandbox.sh {' '.join(args)} did not end within {SANDBOX_TIMEOUT} s:\n"
                             f"{expired.stdout or ''}{expired.stderr or ''}") from None
    if check and result.returncode != 0:
        raise RuntimeError(f"cups-sandbox.sh {' '.join(args)} failed:\n{result.stdout}{result.stderr}")
    return result


def minimal_pdf():
    """A one-page PDF with a correct cross-reference table."""
    content = b"BT /F1 24 Tf 72 720 Td (Sandbox PDF) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    pdf = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        pdf += b"%010d 00000 n \n" % offset
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(pdf)


class RawSink:
    """A printer's raw port on loopback that keeps what each connection delivered."""

    def __init__(self, answer=b""):
        self.answer = answer
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.jobs = []
        self.changed = threading.Condition()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._receive, args=(connection,), daemon=True).start()

    def _receive(self, connection):
        data = bytearray()
        with connection:
            while chunk := connection.recv(65536):
                if not data and self.answer:
                    connection.sendall(self.answer)
                data += chunk
        with self.changed:
            self.jobs.append(bytes(data))
            self.changed.notify_all()

    def wait_for_jobs(self, count, timeout=10):
        with self.changed:
            self.changed.wait_for(lambda: len(self.jobs) >= count, timeout)
            return list(self.jobs)

    def close(self):
        self.server.close()


class SandboxTestCase(unittest.TestCase):
    """One sandbox for all tests of a class, started with the given arguments."""

    @classmethod
    def start_sandbox(cls, *arguments):
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="qv-cups-"))
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        # Stopped even when the start fails half-way.
        cls.addClassCleanup(sandbox, "stop", str(cls.dir), check=False)
        sandbox("start", str(cls.dir), *arguments)
        cls.env = dict(os.environ, CUPS_SERVER=str(cls.dir / "cupsd.sock"), HOME=str(cls.dir / "home"))

    @classmethod
    def printer_queue(cls, name, uri_format, answer=b""):
        """A raw-port printer and a queue to it; uri_format gets the port."""
        printer = RawSink(answer)
        cls.addClassCleanup(printer.close)
        sandbox("add-queue", str(cls.dir), name, uri_format.format(port=printer.port))
        return printer

    def print_file(self, queue, path, *options):
        result = subprocess.run(["lp", "-d", queue, *options, str(path)], capture_output=True, text=True,
                                env=self.env, timeout=COMMAND_TIMEOUT, check=True)
        job = int(re.search(r"request id is \S+-(\d+)", result.stdout).group(1))
        state = sandbox("wait-job", str(self.dir), str(job), str(JOB_TIMEOUT), check=False)
        self.assertEqual(state.returncode, 0, f"job {job} ended {state.stdout}\n{self.log_tail()}")
        return job

    def log(self):
        return (self.dir / "log" / "error_log").read_text(errors="replace")

    def log_tail(self):
        lines = self.log().splitlines()
        return "\n".join(lines[-60:])

    def assert_pjl_postscript(self, data, paper):
        self.assertTrue(data.startswith(PJL_START), data[:40])
        header = data[:data.index(b"%!PS")]
        self.assertIn(b"@PJL SET PAPER=" + paper + b"\n", header)
        self.assertIn(b"@PJL ENTER LANGUAGE = POSTSCRIPT", header)
        self.assertTrue(data.rstrip().endswith(b"\x1b%-12345X"), data[-40:])


class SandboxPrintingTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_sandbox("--usb-backend", USB_BACKEND)
        # The sink answers no SNMP, for which the socket backend would wait on every job.
        cls.net_printer = cls.printer_queue("net", "socket://127.0.0.1:{port}/?snmp=false")
        cls.usb_printer = cls.printer_queue("usb", "qvusbtest://127.0.0.1:{port}/?mod=COMPAT")

    def assert_stand_in_ran(self, job, uri_prefix):
        line = re.search(rf"\[Job {job}\] QMVMON stand-in job {job} uri=(\S+) model=(.*)", self.log())
        self.assertIsNotNone(line, f"no QMVMON line for job {job}")
        self.assertTrue(line.group(1).startswith(uri_prefix), line.group(1))
        self.assertEqual(line.group(2), "Ozmira Secure Laser Printer")

    def test_text_and_pdf_jobs_reach_the_printer_through_qmvmon_last(self):
        text = self.dir / "letter.txt"
        text.write_text("A line of text for the sandbox printer.\n")
        pdf = self.dir / "page.pdf"
        pdf.write_bytes(minimal_pdf())
        before = len(self.net_printer.jobs)

        cases = [(text, [], b"A4"), (pdf, ["-o", "JCLPaper=Letter"], b"LETTER")]
        for number, (path, options, paper) in enumerate(cases, start=1):
            with self.subTest(path.name):
                job = self.print_file("net", path, *options)
                self.assert_stand_in_ran(job, "socket://127.0.0.1:")
                jobs = self.net_printer.wait_for_jobs(before + number)
                self.assertEqual(len(jobs), before + number)
                self.assert_pjl_postscript(jobs[before + number - 1], paper)

    def test_usb_queue_relays_the_filter_output_to_the_raw_port(self):
        text = self.dir / "usb.txt"
        text.write_text("Through the USB test backend.\n")
        job = self.print_file("usb", text)
        self.assert_stand_in_ran(job, "qvusbtest://127.0.0.1:")
        jobs = self.usb_printer.wait_for_jobs(1)
        self.assertEqual(len(jobs), 1)
        self.assert_pjl_postscript(jobs[0], b"A4")

    def test_ppd_passes_cupstestppd_with_the_sandbox_programs(self):
        # cupstestppd looks for the PPD's filters where the sandbox keeps qmvmon.
        result = subprocess.run(["cupstestppd", "-W", "all", str(PPD)], capture_output=True, text=True,
                                env=dict(self.env, CUPS_SERVERBIN=str(self.dir / "bin")),
                                timeout=COMMAND_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class SandboxChannelTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_sandbox("--usb-backend", USB_BACKEND, "--filter", CHANNEL_PROBE)
        cls.usb_printer = cls.printer_queue("usb", "qvusbtest://127.0.0.1:{port}/?mod=FORWARD&psts=ONLINE",
                                            answer=b"@PJL USTATUS JOB\r\n")

    def test_last_filter_talks_with_the_printer_through_the_usb_backend(self):
        text = self.dir / "probe.txt"
        text.write_text("Probing the channels.\n")
        job = self.print_file("usb", text)
        log = self.log()
        self.assertRegex(log, rf"\[Job {job}\] QMVMON probe device id: MFG:Ozmira;.*;MOD:FORWARD;PSTS:ONLINE;")
        self.assertIn(f"[Job {job}] QMVMON probe back channel: @PJL USTATUS JOB..", log)
        jobs = self.usb_printer.wait_for_jobs(1)
        self.assertEqual(len(jobs), 1)
        self.assert_pjl_postscript(jobs[0], b"A4")


# Keeps its job running past a SIGTERM, as qmvmon does while it waits for the printer.
STUBBORN_FILTER = """#!/bin/sh
trap 'echo "DEBUG: QMVMON ignoring SIGTERM" >&2' TERM
echo "DEBUG: QMVMON stubborn filter running" >&2
i=0
while [ $i -lt 120 ]; do sleep 1; i=$((i + 1)); done
cat
"""


def write_program(folder, name, text):
    program = pathlib.Path(folder, name)
    program.write_text(text)
    program.chmod(0o755)
    return program


def process_runs(pid):
    """Whether a process runs: a stopped cupsd stays a zombie until the init that adopted it reaps it."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def processes_with(listing, item):
    """Running processes whose /proc/PID/LISTING (environ or cmdline) holds ITEM."""
    found = []
    # Not a glob: a process that ends while it is listed fails a glob's look at its files (ESRCH).
    for name in os.listdir("/proc"):
        try:
            if name.isdigit() and item in pathlib.Path("/proc", name, listing).read_bytes().split(b"\0") \
                    and process_runs(name):
                found.append(int(name))
        except OSError:
            pass
    return found


def sandbox_processes(folder):
    """Processes that a sandbox's cupsd started: their environment names its ServerRoot."""
    return processes_with("environ", f"CUPS_SERVERROOT={folder}/conf".encode())


def cupsd_processes(folder):
    """cupsd processes that run on a sandbox folder's configuration."""
    return processes_with("cmdline", f"{folder}/conf/cupsd.conf".encode())


def end_cupsds(*folders):
    """Whatever cupsd a fault left on the folders, by any of their names."""
    for folder in folders:
        for pid in cupsd_processes(folder):
            os.kill(pid, signal.SIGKILL)


class SandboxLifecycleTest(unittest.TestCase):
    def test_stop_ends_the_scheduler_and_its_running_jobs(self):
        with tempfile.TemporaryDirectory(prefix="qv-cups-") as folder, \
                tempfile.TemporaryDirectory(prefix="qv-filter-") as programs:
            stubborn = write_program(programs, "stubborn-filter", STUBBORN_FILTER)
            try:
                sandbox("start", folder, "--filter", str(stubborn))
                pid = int(pathlib.Path(folder, "cupsd.pid").read_text())
                self.assertTrue(sandbox("status", folder).stdout.startswith("running"))
                again = sandbox("start", folder, check=False)
                self.assertNotEqual(again.returncode, 0)
                self.assertIn("already runs", again.stderr)
                self.assertIn(f"CUPS_SERVER='{folder}/cupsd.sock'", sandbox("env", folder).stdout)

                sandbox("add-queue", folder, "q", "socket://127.0.0.1:9/?snmp=false")
                subprocess.run(["lp", "-d", "q", str(stubborn)], capture_output=True, check=True,
                               env=dict(os.environ, CUPS_SERVER=f"{folder}/cupsd.sock"),
                               timeout=COMMAND_TIMEOUT)
                log = pathlib.Path(folder, "log", "error_log")
                deadline = time.monotonic() + JOB_TIMEOUT
                while "stubborn filter running" not in log.read_text(errors="replace"):
                    self.assertLess(time.monotonic(), deadline, f"the job did not start within {JOB_TIMEOUT} s")
                    time.sleep(0.1)
                self.assertTrue(sandbox_processes(folder), "the job's filter is not running")
            finally:
                sandbox("stop", folder)
            self.assertFalse(process_runs(pid))
            self.assertEqual(sandbox_processes(folder), [])
            self.assertFalse(pathlib.Path(folder, "cupsd.sock").exists())
            self.assertNotEqual(sandbox("status", folder, check=False).returncode, 0)
            sandbox("stop", folder)

    def test_refuses_to_start_in_a_folder_of_other_files_by_any_spelling(self):
        # The folder the name resolves to is judged, a part not yet made and ".." included: nothing is
        # made in it, written into it or removed from it.
        with tempfile.TemporaryDirectory(prefix="qv-cups-") as top:
            folder = pathlib.Path(top, "victim")
            keep = folder / "bin" / "tool"
            keep.parent.mkdir(parents=True)
            keep.write_text("not the sandbox's")
            (folder / "log").mkdir()
            kept_log = folder / "log" / "error_log"
            kept_log.write_text("someone's log")
            pathlib.Path(top, "link").symlink_to(folder)
            self.addCleanup(end_cupsds, folder)
            for spelling in ["victim", "victim/newdir/..", "victim/new/deeper/../..", "link", "link/newdir/..",
                             "victim/bin/.."]:
                with self.subTest(spelling):
                    refused = sandbox("start", f"{top}/{spelling}", check=False)
                    self.assertEqual(refused.returncode, 2, refused.stderr)
                    self.assertIn("is neither empty nor a sandbox folder", refused.stderr)
                    self.assertIn(str(folder), refused.stderr)
                    self.assertEqual(keep.read_text(), "not the sandbox's")
                    self.assertEqual(kept_log.read_text(), "someone's log")
                    self.assertEqual(sorted(path.name for path in folder.iterdir()), ["bin", "log"])
                    self.assertEqual(list(keep.parent.iterdir()), [keep])
                    self.assertEqual(cupsd_processes(folder), [])


# Opens and closes 200 domain sockets and 50 listening TCP sockets, over and over. The domain
# sockets' names are abstract and the TCP sockets listen on 127.0.0.2: they take no file, and no
# port on 127.0.0.1, that another test might want.
SOCKET_CHURN = """
import os, socket
while True:
    held = []
    for i in range(200):
        s = socket.socket(socket.AF_UNIX)
        s.bind("\\0qv-churn-%d-%d" % (os.getpid(), i))
        held.append(s)
    for i in range(50):
        held.append(socket.create_server(("127.0.0.2", 0)))
    for s in held:
        s.close()
"""


class SandboxPortTest(unittest.TestCase):
    """The sandbox's TCP port is its own or the start fails; its commands never ask the port."""

    def setUp(self):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="qv-cups-port-"))
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        # cupsd's filter user reaches the sandbox folders through it.
        self.top.chmod(0o755)

    def stop_later(self, folder):
        # A start that went wrong the other way, too: nothing it began outlives the test.
        self.addCleanup(sandbox, "stop", str(folder), check=False)

    def test_a_start_whose_port_is_taken_fails_and_leaves_nothing_running(self):
        taken = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        empty = self.top / "empty"
        empty.mkdir()
        for folder in [self.top / "new" / "sandbox", empty]:
            with self.subTest(folder=folder.relative_to(self.top)):
                self.stop_later(folder)
                started = sandbox("start", str(folder), "--port", str(port), check=False)
                self.assertEqual(started.returncode, 1, started.stdout + started.stderr)
                self.assertIn(f"cupsd was stopped: it does not listen on 127.0.0.1:{port} (Unable to open listen "
                              f"socket for address 127.0.0.1:{port} - Address already in use.)", started.stderr)
                self.assertEqual(cupsd_processes(folder), [])
                self.assertEqual(sandbox_processes(folder), [])
                self.assertFalse((self.top / "new").exists())
                self.assertEqual(list(empty.iterdir()), [])
        # The port's own program was left alone.
        with socket.create_connection(("127.0.0.1", port), timeout=COMMAND_TIMEOUT):
            pass

    def test_a_start_among_sockets_that_come_and_go_finds_its_own(self):
        # Other programs open and close sockets by the hundred while the start looks for cupsd's:
        # the kernel's tables change under its reading, as when many tests run at once.
        churn = subprocess.Popen([sys.executable, "-c", SOCKET_CHURN])
        self.addCleanup(churn.wait, COMMAND_TIMEOUT)
        self.addCleanup(churn.kill)
        folder = self.top / "busy"
        self.stop_later(folder)
        for attempt in range(1, 11):
            with self.subTest(attempt=attempt):
                started = sandbox("start", str(folder), check=False)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertTrue(sandbox("status", str(folder)).stdout.startswith("running"))
                sandbox("stop", str(folder))
        self.assertIsNone(churn.poll(), "the socket churn ended early")

    def test_wait_job_asks_its_own_scheduler_only(self):
        # Another scheduler on the port of a sandbox that stopped, with a job 1 of its own.
        own, other = self.top / "own", self.top / "other"
        self.stop_later(own)
        sandbox("start", str(own))
        port = (own / "port").read_text().strip()
        sandbox("stop", str(own))
        self.stop_later(other)
        sandbox("start", str(other), "--port", port)
        sandbox("add-queue", str(other), "q", "socket://127.0.0.1:9/?snmp=false")
        page = self.top / "page.txt"
        page.write_text("Held by the other scheduler.\n")
        held = subprocess.run(["lp", "-d", "q", "-H", "hold", str(page)], capture_output=True, text=True,
                              timeout=COMMAND_TIMEOUT,
                              env=dict(os.environ, CUPS_SERVER=f"{other}/cupsd.sock", HOME=str(other / "home")))
        self.assertIn("request id is q-1 ", held.stdout, held.stderr)
        self.assertEqual(sandbox("wait-job", str(other), "1", "5", check=False).stdout.split()[0], "pending-held")
        waited = sandbox("wait-job", str(own), "1", "2", check=False)
        self.assertEqual(waited.returncode, 1, waited.stderr)
        self.assertEqual(waited.stdout, "timeout no answer\n")


def block_sigterm():
    """In a child before its program starts: SIGTERM held back, for it and every program it starts."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})


class SandboxRepeatedStartTest(unittest.TestCase):
    # The process started in the background becomes cupsd a moment later: a start that looked at
    # its command line before that called a running cupsd dead and left it running.
    def test_starts_and_stops_thirty_times_in_a_row(self):
        with tempfile.TemporaryDirectory(prefix="qv-cups-") as folder:
            try:
                for attempt in range(1, 31):
                    # Each round's steps as they go: a run that its own limit ends still shows where.
                    began = time.monotonic()
                    started = sandbox("start", folder, check=False)
                    self.assertEqual(started.returncode, 0, f"start {attempt}: {started.stderr}")
                    pid = int(pathlib.Path(folder, "cupsd.pid").read_text())
                    self.assertTrue(sandbox("status", folder).stdout.startswith("running"), f"status {attempt}")
                    stopping = time.monotonic()
                    sandbox("stop", folder)
                    self.assertFalse(process_runs(pid), f"stop {attempt}")
                    print(f"round {attempt}: start and status {stopping - began:.1f} s, "
                          f"stop {time.monotonic() - stopping:.1f} s", file=sys.stderr, flush=True)
            finally:
                sandbox("stop", folder, check=False)
            self.assertEqual(sandbox_processes(folder), [])


# Every pause between two looks takes a whole second, as every program started does on a machine
# whose cores are busy: a wait bounded by a count of looks stretches tenfold, one bounded by the
# clock does not.
SLOW_SLEEP = """#!/bin/sh
exec /bin/sleep 1
"""


class SandboxStopBoundTest(unittest.TestCase):
    def test_stop_ends_a_cupsd_that_never_sees_its_term_within_its_bound(self):
        # A cupsd started with SIGTERM held back (as a supervisor may leave it) never acts on one:
        # the stop kills it once its own bound is over, says so, and leaves nothing running.
        with tempfile.TemporaryDirectory(prefix="qv-cups-") as folder, \
                tempfile.TemporaryDirectory(prefix="qv-slow-") as programs:
            write_program(programs, "sleep", SLOW_SLEEP)
            loaded = dict(os.environ, PATH=f"{programs}:{os.environ.get('PATH', '/usr/bin:/bin')}")
            try:
                sandbox("start", folder, preexec_fn=block_sigterm)
                pid = int(pathlib.Path(folder, "cupsd.pid").read_text())
                stopped = sandbox("stop", folder, env=loaded)
            finally:
                sandbox("stop", folder, check=False)
            self.assertIn(f"cupsd {pid} did not stop within 10 s, killing it", stopped.stderr)
            self.assertFalse(process_runs(pid))
            self.assertEqual(sandbox_processes(folder), [])


# Stands in for lpstat while a start waits for its cupsd to answer: says it was asked (cupsd runs and
# holds its socket by then) and answers nothing, so that the start goes on waiting.
SILENT_LPSTAT = """#!/bin/sh
: >"$QV_TEST_ASKED"
"""

# As slow as an lpstat on busy cores: a signal that comes meanwhile cuts the question, and the start's
# undo runs with the status that left.
SLOW_LPSTAT = """#!/bin/sh
: >"$QV_TEST_ASKED"
exec sleep 1
"""

def free_port():
    with socket.create_server(("127.0.0.1", 0)) as server:
        return server.getsockname()[1]


class SandboxProcessCase(unittest.TestCase):
    """Starts held or signalled at chosen moments, each in a folder of its own under one top folder."""

    def setUp(self):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="qv-cups-stop-"))
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        # cupsd's filter user reaches the sandbox folders through it.
        self.top.chmod(0o755)

    def end_leftovers(self, *folders):
        """After the test: whatever cupsd a fault left on the folders, by any of their names."""
        self.addCleanup(end_cupsds, *folders)

    def wait_for(self, start, asked):
        """Until the start has said so through ASKED, while it runs."""
        deadline = time.monotonic() + SANDBOX_TIMEOUT
        while not asked.exists():
            if start.poll() is not None:
                self.fail(f"the start ended first: {start.communicate()}")
            self.assertLess(time.monotonic(), deadline, f"the start never reached {asked.name}")
            time.sleep(0.05)

    def start_in_background(self, folder, programs, asked, *arguments, **variables):
        """A start of FOLDER with the stand-ins in PROGRAMS first on its PATH, in a process group of its
        own, every signal the test may send at its default."""
        return subprocess.Popen(["bash", str(SANDBOX), "start", str(folder), *arguments],
                                env=dict(os.environ, PATH=f"{programs}:{os.environ['PATH']}",
                                         QV_TEST_ASKED=str(asked), **variables),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True, preexec_fn=default_signals)

    @contextlib.contextmanager
    def ended(self, start):
        """A start that a failure of the test leaves running is killed."""
        try:
            yield
        except BaseException:
            start.kill()
            start.communicate()
            raise

    def signal_start(self, start, number):
        """Sends NUMBER to the start's process group, as a terminal sends it, and returns what the start
        said: it ended of the signal (or with exit status 128 + its number), quietly."""
        with self.ended(start):
            if start.poll() is None:
                os.killpg(start.pid, number)
            _, said = start.communicate(timeout=SANDBOX_TIMEOUT)
        self.assertIn(start.returncode, (-number, 128 + number), said)
        self.assertNotIn("Traceback", said)
        return said


class SandboxInterruptTest(SandboxProcessCase):
    """A start that ends before it has started ends its cupsd; a folder has one sandbox by any name."""

    def test_a_start_ended_by_a_signal_once_cupsd_runs_leaves_no_cupsd_and_its_port_free(self):
        # cupsd started in the background of a script ignores SIGINT and reloads on SIGHUP: only
        # the start's undo can end it. The signal goes to the start's process group, as a
        # terminal sends it: while the start waits between two questions to its cupsd, or in the
        # middle of one. The test itself runs as a test command started in the background of a script
        # does, SIGINT and SIGQUIT ignored.
        for lpstat, text in [("silent", SILENT_LPSTAT), ("slow", SLOW_LPSTAT)]:
            (self.top / f"programs-{lpstat}").mkdir()
            write_program(self.top / f"programs-{lpstat}", "lpstat", text)
        rows = [(signal.SIGINT, "new", "silent"), (signal.SIGHUP, "new", "silent"), (signal.SIGQUIT, "empty", "silent"),
                (signal.SIGTERM, "stopped", "silent"), (signal.SIGTERM, "stopped", "slow"),
                (signal.SIGHUP, "stopped", "slow"), (signal.SIGINT, "stopped", "slow"),
                (signal.SIGQUIT, "stopped", "slow"), (signal.SIGTERM, "new", "slow")]
        with ignored_signals(signal.SIGINT, signal.SIGQUIT):
            for number, kind, lpstat in rows:
                with self.subTest(signal=number.name, folder=kind, lpstat=lpstat):
                    self.start_ended_by_a_signal(number, kind, self.top / f"programs-{lpstat}",
                                                 self.top / f"{number.name}-{kind}-{lpstat}")

    def start_ended_by_a_signal(self, number, kind, programs, top):
        folder = top / "sandbox" if kind == "new" else top
        self.end_leftovers(folder)
        top.mkdir()
        if kind == "stopped":
            sandbox("start", str(folder))
            sandbox("stop", str(folder))
        asked = top.with_name(top.name + "-asked")
        port = free_port()
        start = self.start_in_background(folder, programs, asked, "--port", str(port))
        with self.ended(start):
            self.wait_for(start, asked)
            pid = int((folder / "cupsd.pid").read_text())
            self.assertTrue(process_runs(pid))
        # Its undo ran once and ended the cupsd it began.
        said = self.signal_start(start, number)
        self.assertFalse(process_runs(pid), said)
        self.assertEqual(cupsd_processes(folder), [])
        with socket.create_server(("127.0.0.1", port)):
            pass
        # What the start made is gone; a sandbox it started again keeps its files.
        self.assertFalse((folder / "cupsd.pid").exists())
        if kind == "new":
            self.assertEqual(list(top.iterdir()), [])
        elif kind == "empty":
            self.assertEqual(list(folder.iterdir()), [])
        else:
            self.assertTrue((folder / "conf" / "cupsd.conf").exists())

    def test_a_second_start_while_one_is_under_way_is_refused_and_leaves_the_first_whole(self):
        # The first start is held while it asks its cupsd whether it answers.
        programs = self.top / "held"
        programs.mkdir()
        write_program(programs, "lpstat", held("/usr/bin/lpstat"))
        for kind in ["stopped", "new", "empty"]:
            with self.subTest(folder=kind):
                folder = self.top / f"twice-{kind}"
                self.end_leftovers(folder)
                if kind != "new":
                    folder.mkdir()
                if kind == "stopped":
                    sandbox("start", str(folder))
                    sandbox("stop", str(folder))
                asked, go = self.top / f"twice-{kind}-asked", self.top / f"twice-{kind}-go"
                first = self.start_in_background(folder, programs, asked, QV_TEST_GO=str(go))
                self.addCleanup(first.wait)
                self.addCleanup(first.kill)
                self.addCleanup(go.touch)
                self.addCleanup(sandbox, "stop", str(folder), check=False)
                self.wait_for(first, asked)
                second = sandbox("start", str(folder), check=False)
                self.assertEqual(second.returncode, 1, second.stderr)
                self.assertIn(f"another start of {folder} is under way", second.stderr)
                go.touch()
                out, said = first.communicate(timeout=SANDBOX_TIMEOUT)
                self.assertEqual(first.returncode, 0, said)
                pid = int((folder / "cupsd.pid").read_text())
                self.assertEqual(cupsd_processes(folder), [pid])
                self.assertEqual(sandbox("status", str(folder)).stdout, f"running {pid}\n")
                sandbox("stop", str(folder))
                self.assertFalse(process_runs(pid))

    def test_a_renamed_sandbox_is_found_by_its_new_name(self):
        # cupsd keeps the name it was started by; the stop finds it by the files it holds.
        before, after = self.top / "before", self.top / "after"
        self.end_leftovers(before, after)
        sandbox("start", str(before))
        pid = int((before / "cupsd.pid").read_text())
        before.rename(after)
        self.assertEqual(sandbox("status", str(after)).stdout, f"running {pid}\n")
        again = sandbox("start", str(after), check=False)
        self.assertEqual(again.returncode, 1, again.stderr)
        self.assertIn(f"a scheduler already runs on {after} (cupsd {pid})", again.stderr)
        # A new sandbox under the old name is another one: its stop leaves the renamed one's cupsd.
        sandbox("start", str(before))
        new = int((before / "cupsd.pid").read_text())
        stopped = sandbox("stop", str(before), check=False)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertFalse(process_runs(new))
        self.assertTrue(process_runs(pid), stopped.stderr)
        self.assertEqual(sandbox("status", str(after)).stdout, f"running {pid}\n")
        stopped = sandbox("stop", str(after), check=False)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertFalse(process_runs(pid), stopped.stderr)
        self.assertEqual(cupsd_processes(before), [])
        self.assertFalse((after / "cupsd.pid").exists())
        # Nothing is left to stop, and a start runs the folder's one cupsd.
        sandbox("stop", str(after))
        sandbox("start", str(after))
        self.assertEqual(cupsd_processes(after), [int((after / "cupsd.pid").read_text())])
        sandbox("stop", str(after))

    def test_a_folder_reached_through_a_link_is_one_sandbox(self):
        # Its real path decides: a stop by the other name ends the cupsd (or fails saying so), and a
        # start by the other name while it runs is refused before it writes.
        real = self.top / "real"
        real.mkdir()
        (self.top / "link").symlink_to(real)
        for started_as, other in [("link", "real"), ("real", "link")]:
            with self.subTest(started_as=started_as):
                names = {"real": real / started_as, "link": self.top / "link" / started_as}
                self.end_leftovers(*names.values())
                sandbox("start", str(names[started_as]))
                pid = int((names["real"] / "cupsd.pid").read_text())
                configuration = (names["real"] / "conf" / "cupsd.conf").read_text()
                again = sandbox("start", str(names[other]), check=False)
                self.assertEqual(again.returncode, 1, again.stderr)
                self.assertIn(f"a scheduler already runs on {names['real']} (cupsd {pid})", again.stderr)
                self.assertEqual((names["real"] / "conf" / "cupsd.conf").read_text(), configuration)
                self.assertEqual(int((names["real"] / "cupsd.pid").read_text()), pid)
                self.assertTrue(sandbox("status", str(names[other])).stdout.startswith(f"running {pid}"))
                stopped = sandbox("stop", str(names[other]), check=False)
                if stopped.returncode == 0:
                    self.assertFalse(process_runs(pid), "the stop said it stopped a cupsd that runs on")
                else:
                    self.assertIn("no cupsd of", stopped.stderr)
                for name in names.values():
                    self.assertEqual(cupsd_processes(name), [])
                self.assertNotEqual(sandbox("status", str(names[started_as]), check=False).returncode, 0)

    def test_a_stop_whose_pid_file_names_no_cupsd_of_the_folder_fails_saying_so(self):
        # Its cupsd gone behind its back (killed at once), its pid file names a process that is none.
        folder = self.top / "gone"
        self.end_leftovers(folder)
        sandbox("start", str(folder))
        pid = int((folder / "cupsd.pid").read_text())
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + SANDBOX_TIMEOUT
        while process_runs(pid):
            self.assertLess(time.monotonic(), deadline, "cupsd outlived its SIGKILL")
            time.sleep(0.05)
        stopped = sandbox("stop", str(folder), check=False)
        self.assertEqual(stopped.returncode, 1, stopped.stderr)
        self.assertIn(f"no cupsd of {folder} runs where its pid file says (process {pid})", stopped.stderr)
        # Said once: the stale pid file is gone, and the next stop has nothing to say.
        self.assertFalse((folder / "cupsd.pid").exists())
        sandbox("stop", str(folder))


def held(program):
    """Stands in for PROGRAM (its full path): says it was reached, with its pid, and goes on as the
    program once the test has its word."""
    return f"""#!/bin/sh
echo $$ >"$QV_TEST_ASKED"
while [ ! -e "$QV_TEST_GO" ]; do sleep 0.05; done
exec {program} "$@"
"""


# Stands in for lpstat once the test has its word: the cupsd it would ask ends (as one that fails
# just after it answered; the answer waits until it has ended), and the answer says it runs.
ENDING_LPSTAT = """#!/bin/sh
echo $$ >"$QV_TEST_ASKED"
while [ ! -e "$QV_TEST_GO" ]; do sleep 0.05; done
pid=$(cat "${CUPS_SERVER%/cupsd.sock}/cupsd.pid")
kill -KILL "$pid"
while [ -e "/proc/$pid" ] && [ "$(cut -d')' -f2 "/proc/$pid/stat" | cut -c2)" != Z ]; do sleep 0.01; done
echo "scheduler is running"
"""

# Whatever a stop might run to read every process of the machine runs out of time, as such a read
# does on a machine with many processes or one whose memory is locked.
TIMED_OUT = """#!/bin/sh
exit 124
"""

# Looks like the sandbox's cupsd to anyone who reads command lines and environments: its name, its
# -c file and its CUPS_SERVERROOT are the sandbox's. It is not the sandbox's: a stop leaves it alone.
LOOKALIKE = """#!/bin/sh
sleep 600
"""


class SandboxOwnershipTest(SandboxProcessCase):
    """A sandbox's commands act on what the folder's own start made and nothing else: one lock for
    start and stop, cupsd known by its pid file and the process itself, every name of the folder
    resolved one way, and whatever a start left, even after kill -9, found by the next command."""

    def programs(self, name, **texts):
        folder = self.top / name
        folder.mkdir()
        for program, text in texts.items():
            write_program(folder, program, text)
        return folder

    def pid_from(self, asked):
        return int(asked.read_text())

    def release_later(self, go, asked=None):
        """After the test: a held stand-in goes on, or ends where it outlived its start."""
        self.addCleanup(go.touch)
        if asked is not None:
            self.addCleanup(lambda: asked.exists() and process_runs(self.pid_from(asked))
                            and os.kill(self.pid_from(asked), signal.SIGKILL))

    def test_a_stop_reads_nothing_of_other_processes_and_leaves_them_alone(self):
        folder = self.top / "sandbox"
        self.end_leftovers(folder)
        sandbox("start", str(folder))
        pid = int((folder / "cupsd.pid").read_text())
        lookalike = subprocess.Popen([str(self.programs("lookalike", cupsd=LOOKALIKE) / "cupsd"), "-c",
                                      str(folder / "conf" / "cupsd.conf")],
                                     env=dict(os.environ, CUPS_SERVERROOT=f"{folder}/conf"), start_new_session=True)
        self.addCleanup(lookalike.wait)
        self.addCleanup(os.killpg, lookalike.pid, signal.SIGKILL)
        slow = self.programs("slow", **{name: TIMED_OUT for name in ["timeout", "grep", "find", "ps", "pgrep"]})
        stopped = sandbox("stop", str(folder), check=False,
                          env=dict(os.environ, PATH=f"{slow}:{os.environ['PATH']}"))
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertFalse(process_runs(pid), stopped.stderr)
        self.assertFalse((folder / "cupsd.pid").exists())
        self.assertIsNone(lookalike.poll(), stopped.stderr)
        self.assertEqual(sandbox("status", str(folder), check=False).stdout, "stopped\n")
        sandbox("stop", str(folder))

    def test_a_stop_during_a_start_waits_for_it_and_stops_what_it_started(self):
        # The start is held once its cupsd runs, asking whether it answers.
        programs = self.programs("held", lpstat=held("/usr/bin/lpstat"))
        folder, asked, go = self.top / "sandbox", self.top / "asked", self.top / "go"
        self.end_leftovers(folder)
        port = free_port()
        start = self.start_in_background(folder, programs, asked, "--port", str(port), QV_TEST_GO=str(go))
        self.addCleanup(start.wait)
        self.addCleanup(start.kill)
        self.release_later(go)
        self.wait_for(start, asked)
        pid = int((folder / "cupsd.pid").read_text())
        stop = subprocess.Popen(["bash", str(SANDBOX), "stop", str(folder)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop.wait)
        self.addCleanup(stop.kill)
        # The stop says that it waits, or ends without waiting.
        said = stop.stderr.readline()
        if f"a start or stop of {folder} is under way: waiting for it to end" not in said:
            self.fail(f"the stop did not wait for the start: {said}{stop.communicate(timeout=SANDBOX_TIMEOUT)}")
        go.touch()
        _, start_said = start.communicate(timeout=SANDBOX_TIMEOUT)
        self.assertEqual(start.returncode, 0, start_said)
        _, stop_said = stop.communicate(timeout=SANDBOX_TIMEOUT)
        self.assertEqual(stop.returncode, 0, said + stop_said)
        self.assertFalse(process_runs(pid))
        self.assertEqual(cupsd_processes(folder), [])
        self.assertFalse((folder / "cupsd.pid").exists())
        self.assertEqual(sandbox("status", str(folder), check=False).stdout, "stopped\n")
        with socket.create_server(("127.0.0.1", port)):
            pass

    def test_a_signal_while_a_start_makes_the_parents_of_its_folder_leaves_none_of_them(self):
        # The signal comes as soon as the first missing parent is there. The start never gets to
        # an answer from its cupsd, so that the signal always finds it under way.
        programs = self.programs("silent", lpstat=SILENT_LPSTAT)
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]:
            with self.subTest(signal=number.name):
                top = self.top / number.name
                top.mkdir()
                folder = top / "p" / "q" / "sandbox"
                self.end_leftovers(folder)
                start = self.start_in_background(folder, programs, self.top / f"{number.name}-asked")
                with self.ended(start):
                    while not (top / "p").exists() and start.poll() is None:
                        pass
                said = self.signal_start(start, number)
                self.assertEqual(list(top.iterdir()), [], said)
                self.assertEqual(cupsd_processes(folder), [])

    def test_every_command_takes_a_folder_by_the_same_spelling(self):
        (self.top / "a").mkdir()
        # Parts not yet made, with ".." among them: every command takes the folder start made.
        spelling = f"{self.top}/a/b/c/../../d"
        self.end_leftovers(self.top / "a" / "d")
        sandbox("start", spelling)
        pid = int((self.top / "a" / "d" / "cupsd.pid").read_text())
        self.assertEqual(sorted(path.name for path in (self.top / "a").iterdir()), ["d"])
        self.assertEqual(sandbox("status", spelling, check=False).stdout, f"running {pid}\n")
        self.assertIn(f"CUPS_SERVER='{self.top}/a/d/cupsd.sock'", sandbox("env", spelling).stdout)
        sandbox("stop", spelling)
        self.assertFalse(process_runs(pid))
        self.assertEqual(sandbox("status", spelling, check=False).stdout, "stopped\n")
        # A newline is taken as given, never dropped: cupsd's configuration cannot hold it, nor a #
        # (a comment there) or a % (a pattern in its log files' names).
        for name, said in [("e\n", "a newline"), ("x\ny", "a newline"), ("h#sh", "a #"), ("p%s", "a %"),
                           ("new/dir#", "a #")]:
            with self.subTest(name=name):
                refused = sandbox("start", f"{self.top}/{name}", check=False)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                self.assertIn(f"cupsd cannot take a folder whose path holds {said}", refused.stderr)
                self.assertEqual(sorted(path.name for path in self.top.iterdir()), ["a"])
        # A missing folder is refused once, with the usage once.
        refused = sandbox("status", f"{self.top}/missing", check=False)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertEqual(refused.stderr.count("no such folder"), 1, refused.stderr)
        self.assertEqual(refused.stderr.count("usage:"), 1, refused.stderr)

    def test_what_a_start_killed_with_sigkill_left_is_undone_by_the_next_command(self):
        # The start is killed alone, held in one of its programs, which runs on.
        rows = [("lpstat", "/usr/bin/lpstat", "start"), ("lpstat", "/usr/bin/lpstat", "stop")]
        for program, path, command in rows:
            with self.subTest(held=program, then=command):
                top = self.top / f"killed-{program}-{command}"
                top.mkdir()
                folder = top / "sandbox"
                self.end_leftovers(folder)
                asked, go = top.with_name(top.name + "-asked"), top.with_name(top.name + "-go")
                programs = self.programs(f"held-{program}-{command}", **{program: held(path)})
                start = self.start_in_background(folder, programs, asked, QV_TEST_GO=str(go))
                self.release_later(go, asked)
                try:
                    self.wait_for(start, asked)
                    killed = int((folder / "cupsd.pid").read_text()) if program == "lpstat" else None
                finally:
                    start.kill()
                    start.wait()
                    # The held program keeps the start's output open.
                    start.stdout.close()
                    start.stderr.close()
                after = sandbox(command, str(folder), check=False)
                self.assertEqual(after.returncode, 0, after.stderr)
                if killed is not None:
                    self.assertFalse(process_runs(killed), after.stderr)
                if command == "start":
                    pid = int((folder / "cupsd.pid").read_text())
                    self.assertEqual(cupsd_processes(folder), [pid])
                    sandbox("stop", str(folder))
                else:
                    self.assertEqual(list(top.iterdir()), [])
                self.assertEqual(cupsd_processes(folder), [])

    def test_a_start_ended_by_its_cupsd_just_after_it_answered_fails_cleanly(self):
        # Its failure is said, or, where its caller went away (its output a closed pipe), it ends of
        # SIGPIPE: either way its undo runs whole.
        programs = self.programs("ending", lpstat=ENDING_LPSTAT)
        for caller in ["reads", "went away"]:
            with self.subTest(caller=caller):
                top = self.top / caller.replace(" ", "-")
                top.mkdir()
                folder = top / "sandbox"
                self.end_leftovers(folder)
                asked, go = top.with_name(top.name + "-asked"), top.with_name(top.name + "-go")
                start = self.start_in_background(folder, programs, asked, QV_TEST_GO=str(go))
                with self.ended(start):
                    self.wait_for(start, asked)
                    if caller == "went away":
                        start.stdout.close()
                        start.stderr.close()
                    go.touch()
                    if caller == "reads":
                        _, said = start.communicate(timeout=SANDBOX_TIMEOUT)
                        self.assertEqual(start.returncode, 1, said)
                        self.assertIn("cupsd ended at start", said)
                        self.assertNotIn("unbound variable", said)
                        self.assertNotIn("Traceback", said)
                    else:
                        self.assertEqual(start.wait(SANDBOX_TIMEOUT), -signal.SIGPIPE)
                self.assertEqual(list(top.iterdir()), [])

    def test_a_folder_it_cannot_make_or_write_in_is_refused_before_anything_is_made(self):
        afile = self.top / "afile"
        afile.write_text("not a folder")
        refused = sandbox("start", f"{afile}/sub", check=False)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn(f"not a folder: {afile}", refused.stderr)
        self.assertEqual(sorted(path.name for path in self.top.iterdir()), ["afile"])
        if os.geteuid() != 0:
            self.skipTest("a folder read-only for another user needs root to start as that user")
        # Root's own folder, as user nobody sees it: read-only.
        read_only = self.top / "read-only"
        read_only.mkdir()
        nobody = pwd.getpwnam("nobody")
        for folder in [read_only, read_only / "new"]:
            with self.subTest(folder=folder.name):
                refused = subprocess.run(["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                                          "--clear-groups", "bash", str(SANDBOX), "start", str(folder)],
                                         capture_output=True, text=True, timeout=SANDBOX_TIMEOUT)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                self.assertIn(f"{read_only} is read-only for this user", refused.stderr)
                self.assertNotIn("chmod", refused.stderr)
                self.assertEqual(list(read_only.iterdir()), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--usb-backend", required=True)
    parser.add_argument("--channel-probe", required=True)
    arguments, rest = parser.parse_known_args()
    USB_BACKEND = arguments.usb_backend
    CHANNEL_PROBE = arguments.channel_probe
    unittest_main([sys.argv[0], *rest])
