#!/usr/bin/python3
"""Secure printing end to end: lp, a private cupsd (scripts/cups-sandbox.sh), the driver PPD's
standard filters, qmvmon as the queue's last filter, and printer-sim as the printer.

What qmvmon read: the queues' last filter is a small tap that stores what the standard filters
produced and then runs the real qmvmon (same process, same arguments and environment) on exactly
those bytes. The printer's copy of the job is compared with that file.

Each scenario has its own printer-sim on a free loopback address and its own queue; one cupsd
serves the scenarios of a class. PrinterRestartTest restarts a printer in the middle of a job. The queues are set up as the README asks of administrators (error policy
retry-job, job files kept), with socket:// URIs that leave out SNMP, which printer-sim does not
answer.
"""
import argparse
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
SANDBOX = REPO / "scripts" / "cups-sandbox.sh"
sys.path.insert(0, str(REPO / "tests" / "cups"))
sys.path.insert(0, str(REPO / "scripts"))
sys.path.insert(0, str(REPO / "tests" / "support"))
from cupslog import job_texts  # noqa: E402
from loopback import free_address, socket_uri, start_child, stop_child  # noqa: E402
from signal_cleanup import unittest_main  # noqa: E402
from test_cups_sandbox import minimal_pdf  # noqa: E402

QMVMON = None
PRINTER_SIM = None
USB_BACKEND = None
COMMAND_TIMEOUT = 30
JOB_TIMEOUT = 45
PJL_START = b"\x1b%-12345X@PJL"
AUDIT_MARK = "[monitor@48213 "
AUDIT_KEYS = ("jobID", "jobName", "deviceIp", "deviceName", "clientIp", "clientName", "paperType", "copies",
              "duplex", "color", "collate", "beginTime", "endTime", "result", "jobInfo")
# One RFC 5424 parameter value: a backslash before every '"', '\\' and ']' inside it, and no other.
AUDIT_VALUE = r'"((?:[^"\\\]]|\\["\\\]])*)"'
FILTER_USER = "lp"

TAP = """#!/bin/bash
# The queue's last filter: keep what the standard filters produced (or the job's file, which cupsd
# names when the filter is the only one), then become qmvmon on it.
capture={capture}/job-$1.in
if [ $# -ge 6 ]; then cp "$6" "$capture.part"; else cat >"$capture.part"; fi && mv "$capture.part" "$capture" || exit 1
export QMVMON_CONF={conf}
# A script loses the queue name cupsd gave as argument 0; cupsd also passes it as PRINTER.
exec -a "$PRINTER" {qmvmon} "$@" <"$capture"
"""


def run(*command, check=True, env=None, timeout=COMMAND_TIMEOUT):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env,
                            timeout=timeout)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result


def read_audit_record(text):
    """The keys and values of an audit record read as RFC 5424 structured data, strictly; None when
    the text is not one whole element followed by a blank."""
    if not re.fullmatch(rf"\[monitor@48213(?: \w+={AUDIT_VALUE})*\] ", text):
        return None
    return [(key, re.sub(r"\\(.)", r"\1", value))
            for key, value in re.findall(rf" (\w+)={AUDIT_VALUE}", text)]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Simulator:
    """One printer-sim on its own loopback address, with its own output folder; started again,
    it keeps both, as a printer that restarts."""

    def __init__(self, folder, address, *options):
        self.folder = folder
        self.address = address
        self.options = options
        self.output = folder / f"printer-{address}"
        self.log_path = folder / f"printer-{address}.log"
        self.process = None

    def start(self):
        ready = self.folder / f"ready-{self.address}"
        ready.unlink(missing_ok=True)
        with open(self.log_path, "ab") as log:
            self.process = start_child(
                [PRINTER_SIM, "--address", self.address, "--output", self.output, "--ready-file", ready,
                 *self.options],
                stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: ready.exists() or self.process.poll() is not None, 10, "printer-sim to start")
            if self.process.poll() is not None:
                raise RuntimeError(f"printer-sim on {self.address} ended at start with status "
                                   f"{self.process.returncode}:\n{self.log_path.read_text(errors='replace')}")
        except BaseException:
            self.stop()
            raise
        return self

    def kill(self):
        """Ends it at once, as a printer that is switched off."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=10)
        self.process = None

    def stop(self):
        if self.process:
            stop_child(self.process)
        self.process = None

    def calls(self):
        path = self.output / "calls.jsonl"
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]

    def job_files(self, suffix):
        return sorted(self.output.glob(f"job-*.{suffix}"))

    def job_by_ticket(self, cups_job):
        """The printer's job whose ticket names the CUPS job."""
        for ticket in self.job_files("xml"):
            if re.search(rf"<CJobID>{cups_job}</CJobID>", ticket.read_text()):
                return ticket.with_suffix("")
        return None


class PrintingThroughCups(unittest.TestCase):
    """One private cupsd for the tests of a class, with qmvmon behind the tap that last_filter() writes."""

    SANDBOX_OPTIONS = ()

    @classmethod
    def setUpClass(cls):
        # Under /tmp so that the filter user reaches the spool, the capture and the settings.
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="qv-e2e-"))
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.dir.chmod(0o755)
        programs = cls.dir / "programs"
        programs.mkdir(mode=0o755)
        qmvmon = programs / "qmvmon"
        shutil.copy(QMVMON, qmvmon)
        qmvmon.chmod(0o755)
        # The settings hold the built-in key: readable by the filter user's group, no one else.
        conf = programs / "qmvmon.conf"
        shutil.copy(REPO / "filter" / "qmvmon.conf", conf)
        conf.chmod(0o640)
        if os.geteuid() == 0:
            shutil.chown(conf, "root", FILTER_USER)
        tap = programs / "qmvmon-tap"
        tap.write_text(cls.last_filter(conf, qmvmon))
        tap.chmod(0o755)

        cls.cups = cls.dir / "cups"
        cls.cups.mkdir()
        # Stopped even when the start fails half-way.
        cls.addClassCleanup(cls.sandbox, "stop", cls.cups, check=False)
        cls.sandbox("start", cls.cups, "--filter", tap, "--usb-backend", USB_BACKEND, *cls.SANDBOX_OPTIONS)
        cls.env = dict(os.environ, CUPS_SERVER=str(cls.cups / "cupsd.sock"), HOME=str(cls.cups / "home"))

    @classmethod
    def last_filter(cls, conf, qmvmon):
        raise NotImplementedError

    @classmethod
    def sandbox(cls, *args, check=True, timeout=COMMAND_TIMEOUT):
        return run("bash", SANDBOX, *args, check=check, timeout=timeout)

    def simulator(self, *options, start=True):
        """A printer-sim on a free address, stopped at the test's end whatever happens."""
        simulator = Simulator(self.dir, free_address(), *options)
        self.addCleanup(simulator.stop)
        return simulator.start() if start else simulator

    def queue(self, name, uri):
        self.sandbox("add-queue", self.cups, name, uri)
        return name

    def submit(self, queue, path, *options):
        result = run("lp", "-d", queue, *options, path, env=self.env)
        return int(re.search(r"request id is \S+-(\d+)", result.stdout).group(1))

    def wait_job(self, job, timeout=JOB_TIMEOUT):
        """The job's final state and reasons, as wait-job prints them."""
        return self.sandbox("wait-job", self.cups, str(job), str(timeout), check=False,
                            timeout=timeout + COMMAND_TIMEOUT).stdout.strip()

    def print_file(self, queue, path, *options):
        job = self.submit(queue, path, *options)
        state = self.wait_job(job)
        self.assertTrue(state.startswith("completed"), f"job {job} ended {state}\n{self.log_tail()}")
        return job

    def log(self):
        return (self.cups / "log" / "error_log").read_text(errors="replace")

    def log_tail(self, lines=80):
        return "\n".join(self.log().splitlines()[-lines:])

    def audit_records(self, job):
        """The fields of each audit line of the job in cupsd's log, in order; each line must be one
        well-formed record with every key once, in the record's order."""
        records = []
        for written in job_texts(self.log(), job):
            if written.startswith(AUDIT_MARK):
                fields = read_audit_record(written)
                self.assertIsNotNone(fields, written)
                self.assertEqual(tuple(key for key, _ in fields), AUDIT_KEYS, written)
                records.append(dict(fields))
        return records

    def audit_record(self, job):
        records = self.audit_records(job)
        self.assertEqual(len(records), 1, f"audit lines of job {job}: {records}\n{self.log_tail()}")
        return records[0]

    def stored_job(self, simulator, job):
        """The printer's data of the CUPS job, found by its ticket."""
        stored = simulator.job_by_ticket(job)
        self.assertIsNotNone(stored, f"no ticket for job {job} at the printer\n{self.log_tail()}")
        return stored, stored.with_suffix(".prn").read_bytes()


class SecurePrintingTest(PrintingThroughCups):
    @classmethod
    def last_filter(cls, conf, qmvmon):
        cls.capture = cls.dir / "capture"
        cls.capture.mkdir()
        if os.geteuid() == 0:
            shutil.chown(cls.capture, FILTER_USER, FILTER_USER)
        else:
            cls.capture.chmod(0o755)
        return TAP.format(capture=cls.capture, conf=conf, qmvmon=qmvmon)

    def captured(self, job):
        data = (self.capture / f"job-{job}.in").read_bytes()
        # The standard filters ran: the driver's PostScript behind its PJL header.
        self.assertTrue(data.startswith(PJL_START), data[:40])
        self.assertIn(b"%!PS", data)
        return data

    def sample_files(self, stem):
        text = self.dir / f"{stem}.txt"
        text.write_text(f"A letter printed securely through the {stem} queue.\n" * 40)
        pdf = self.dir / f"{stem}.pdf"
        pdf.write_bytes(minimal_pdf())
        return [text, pdf]

    def assert_secure_job(self, simulator, job, queue, *, device_ip, port, server, print_port, runs=1):
        """The printer holds exactly what qmvmon read, with a sound ticket, and the log the record."""
        sent = self.captured(job)
        stored, data = self.stored_job(simulator, job)
        self.assertEqual((len(data), sha256(data)), (len(sent), sha256(sent)))

        ticket = stored.with_suffix(".xml")
        run("xmllint", "--noout", ticket)
        text = ticket.read_text()
        for element, value in [("JPrinterName", queue), ("PrintServer", server), ("PortName", str(port)),
                               ("ProcessedFileSize", str(len(sent))), ("PaperSize", "A4")]:
            self.assertIn(f"<{element}>{value}</{element}>", text)
        record = json.loads(stored.with_suffix(".json").read_text())
        self.assertEqual((record["state"], record["mode"], record["port"]), ("completed", "STANDARD", print_port))

        job_calls = [c for c in simulator.calls() if c.get("jobID") == record["jobID"]]
        methods = [c["method"] for c in job_calls]
        self.assertIn("submitJobData", methods)
        self.assertEqual(methods[-1], "finishJobData", methods)
        self.assertNotIn("cancelPrint", methods)
        self.assertEqual({c["port"] for c in job_calls}, {print_port}, job_calls)
        self.assertTrue(all(c["resultCode"] == 0 for c in job_calls), job_calls)

        records = self.audit_records(job)
        self.assertEqual(len(records), runs, records)
        audit = records[-1]
        self.assertEqual(audit["jobID"], str(job))
        self.assertEqual(audit["deviceName"], queue)
        self.assertEqual(audit["deviceIp"], device_ip)
        self.assertEqual(audit["result"], "Job completed successfully")
        self.assertEqual(audit["jobInfo"], "")

    # 1. A printer of system 2.0.0 or later: the RPC goes in-band through the socket backend.
    def test_new_printer_gets_text_and_pdf_over_the_in_band_channel(self):
        simulator = self.simulator()
        queue = self.queue("new_printer", socket_uri(simulator.address))
        for path in self.sample_files("new"):
            with self.subTest(path.name):
                job = self.print_file(queue, path)
                self.assert_secure_job(simulator, job, queue, device_ip=simulator.address, port=9100,
                                       server="网络打印", print_port=9100)

        # A title that tries to give the record another printer and outcome, end it and start a
        # forged one: it stays inside its own value (and reads back whole, apostrophe included).
        title = ('Mary\'s report" deviceIp="10.6.6.6" result="Job completed successfully" x="] '
                 '[monitor@48213 jobID="0"] \\')
        job = self.print_file(queue, self.sample_files("titled")[0], "-t", title)
        audit = self.audit_record(job)
        self.assertEqual((audit["jobID"], audit["jobName"], audit["deviceIp"], audit["result"]),
                         (str(job), title, simulator.address, "Job completed successfully"))

    # 2. A printer of a system older than 2.0.0: print data over the TCP print channel 9201.
    def test_old_printer_gets_the_job_over_the_tcp_print_channel(self):
        simulator = self.simulator("--server-version", "server-1.9.9-1")
        queue = self.queue("old_printer", socket_uri(simulator.address))
        for path in self.sample_files("old"):
            with self.subTest(path.name):
                job = self.print_file(queue, path)
                self.assert_secure_job(simulator, job, queue, device_ip=simulator.address, port=9201,
                                       server="网络打印", print_port=9201)
        # The raw port carried nothing: no plain job, no in-band call.
        self.assertFalse([c for c in simulator.calls() if c["port"] == 9100])

    # 3. A RAW rule on 9100 in the printer's firewall table: the job passes through unchanged.
    def test_compat_printer_gets_the_plain_job_and_no_print_call(self):
        simulator = self.simulator("--mode", "COMPAT")
        queue = self.queue("compat_printer", socket_uri(simulator.address))
        text, _ = self.sample_files("compat")
        job = self.print_file(queue, text)
        sent = self.captured(job)
        stored = wait_until(lambda: simulator.job_files("prn"), 10, "the plain job")
        self.assertEqual(len(stored), 1)
        self.assertEqual(sha256(stored[0].read_bytes()), sha256(sent))
        self.assertEqual(simulator.job_files("xml"), [])

        methods = [c["method"] for c in simulator.calls()]
        self.assertIn("plainJob", methods)
        self.assertIn("exportTableData", methods)
        for rpc in ("requestPrint", "submitJobData", "finishJobData"):
            self.assertNotIn(rpc, methods)
        audit = self.audit_record(job)
        self.assertEqual((audit["result"], audit["deviceIp"]),
                         ("Job completed successfully", simulator.address))

    # 4. A USB printer: the test backend answers the side channel and relays to the raw port.
    def test_usb_printer_gets_the_job_over_the_in_band_channel(self):
        simulator = self.simulator()
        queue = self.queue("usb_printer", f"qvusbtest://{simulator.address}:9100/?mod=STANDARD&psts=ONLINE")
        for path in self.sample_files("usb"):
            with self.subTest(path.name):
                job = self.print_file(queue, path)
                # The USB path sets no print port: the ticket keeps its first value, 9201.
                self.assert_secure_job(simulator, job, queue, device_ip="USB", port=9201,
                                       server="USB打印", print_port=9100)
        # No control channel over the network: the mode came from the device ID.
        self.assertFalse([c for c in simulator.calls() if c["port"] == 9202])

    # 5. The user cancels while qmvmon waits for a slow printer.
    def test_cancel_during_a_job_cancels_it_at_the_printer(self):
        simulator = self.simulator("--fault", '{"method":"submitJobData","action":"stall","seconds":3}')
        queue = self.queue("slow_printer", socket_uri(simulator.address))
        text, _ = self.sample_files("slow")
        job = self.submit(queue, text)
        # The stall begins with the first block, right after the printer granted the job.
        wait_until(lambda: f"[Job {job}] QMVMON requestPrint success" in self.log(), JOB_TIMEOUT,
                   "the printer to grant the job")
        run("cancel", str(job), env=self.env)
        state = self.wait_job(job)
        self.assertTrue(state.startswith("canceled"), state)
        # cupsd shows the job cancelled at once; qmvmon cuts the stalled call and ends the job at the
        # printer.
        exit_line = re.compile(rf"\[Job {job}\] PID \d+ \(\S+/qmvmon\) stopped with status (\d+)")
        status = wait_until(lambda: exit_line.search(self.log()), 15, "qmvmon to end").group(1)
        self.assertEqual(status, "5", self.log_tail())

        record = json.loads(wait_until(lambda: simulator.job_files("json"), 10, "the job")[0].read_text())
        self.assertEqual((record["state"], record.get("cancelledBy")), ("cancelled", "client"), record)
        calls = [c for c in simulator.calls() if c.get("jobID") == record["jobID"]]
        methods = [c["method"] for c in calls]
        # The cancel cut the stalled block: the rest of the job never went out.
        self.assertIn("cancelPrint", methods)
        self.assertLess(sum(c["bytes"] for c in calls if c["method"] == "submitJobData"),
                        len(self.captured(job)))

        self.assertIn(f"[Job {job}] QMVMON user cancel", self.log())
        audit = self.audit_record(job)
        self.assertEqual((audit["result"], audit["jobInfo"]), ("Job failed, cancel job", "user cancel"))

    # 6. The printer is away: the job stays, and prints once the printer is back.
    def test_job_for_an_unreachable_printer_waits_and_prints_when_it_is_back(self):
        simulator = self.simulator(start=False)
        queue = self.queue("away_printer", socket_uri(simulator.address))
        text, _ = self.sample_files("away")
        job = self.submit(queue, text)
        # cupsd stops a job whose filter failed, whatever the queue's error policy; it keeps the
        # job and its file, and leaves the queue enabled for other jobs.
        state = self.wait_job(job)
        self.assertTrue(state.startswith("processing-stopped"), f"{state}\n{self.log_tail()}")
        self.assertRegex(self.log(), rf"\[Job {job}\] PID \d+ \(\S+/qmvmon\) stopped with status 1")
        audit = self.audit_record(job)
        self.assertEqual(audit["result"], "Job failed, use error-policy")
        self.assertTrue(audit["jobInfo"].startswith("job failed, "), audit)
        self.assertIn("enabled", run("lpstat", "-p", queue, env=self.env).stdout)

        simulator.start()
        run("cupsenable", queue, env=self.env)
        # Enabling alone does not start a stopped job again: it is restarted as a user would.
        run("lp", "-i", str(job), "-H", "restart", env=self.env)
        state = self.wait_job(job)
        self.assertTrue(state.startswith("completed"), f"{state}\n{self.log_tail()}")
        self.assert_secure_job(simulator, job, queue, device_ip=simulator.address, port=9100,
                               server="网络打印", print_port=9100, runs=2)


    # 7. A job already in the queue's final format: qmvmon is the only filter, and cupsd names the
    # job's file as its sixth argument.
    def test_job_in_the_queues_format_is_read_from_the_file_cupsd_names(self):
        simulator = self.simulator()
        queue = self.queue("final_format", socket_uri(simulator.address))
        document = self.dir / "final.ps"
        document.write_bytes(PJL_START + b" JOB\n@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE = POSTSCRIPT\n"
                             b"%!PS-Adobe-3.0\n" + b"%% the job itself\n" * 30000)
        job = self.print_file(queue, document, "-o", "document-format=application/vnd.cups-postscript")
        self.assertEqual(self.captured(job), document.read_bytes())
        self.assertRegex(self.log(), rf"\[Job {job}\] Started filter \S+/qmvmon \(PID \d+\)")
        self.assertNotRegex(self.log(), rf"\[Job {job}\] Started filter \S+/pstops")
        self.assert_secure_job(simulator, job, queue, device_ip=simulator.address, port=9100,
                               server="网络打印", print_port=9100)

    # 8. An option value of 3000 bytes whose "PPD:" falls where cupsd would cut the first line of
    # qmvmon, the one that names the job's options: a line that long would rewrite the queue's PPD.
    def test_long_option_value_stays_in_its_line(self):
        simulator = self.simulator()
        queue = self.queue("long_option", socket_uri(simulator.address))
        text, _ = self.sample_files("long_option")
        ppd = self.cups / "conf" / "ppd" / f"{queue}.ppd"
        ppd_before = ppd.read_bytes()

        # Where the value begins in the line: the job's texts before it are the same for every job
        # but its number. Values of more than one item reach the filter joined by commas, so the
        # value needs no item over IPP's length limits.
        probe = self.print_file(queue, text, "-o", "zopt=mark-of-the-value")
        first_line = re.compile(r"\[Job (\d+)\] (QMVMON printer : .*)")
        head = None
        for line in self.log().splitlines():
            found = first_line.search(line)
            if found and found.group(1) == str(probe) and "zopt=mark-of-the-value" in found.group(2):
                head = len("ERROR: ") + found.group(2).index("mark-of-the-value")
        self.assertIsNotNone(head, self.log_tail())
        # The next job of this cupsd, which runs one test at a time.
        expected_job = probe + 1
        head += len(str(expected_job)) - len(str(probe))
        # Items of at most 99 bytes, with their commas up to the byte before the cut.
        items = []
        left = 2047 - head - 1
        while left > 100:
            items.append("x" * 99)
            left -= 100
        items.append("y" * left)
        items.append("PPD:DefaultJCLPaper=Legal")
        while sum(len(item) + 1 for item in items) < 3000:
            items.append("z" * 99)
        job = self.print_file(queue, text, "-o", "zopt=" + ",".join(items))
        self.assertEqual(job, expected_job)

        logged = [found.group(2) for found in map(first_line.search, self.log().splitlines())
                  if found and found.group(1) == str(job)]
        self.assertEqual(len(logged), 1, logged)
        self.assertIn(",yyy", logged[0])
        self.assertNotIn("PPD:", logged[0])
        self.assertEqual(ppd.read_bytes(), ppd_before)
        reasons = run("lpstat", "-l", "-p", queue, env=self.env).stdout
        self.assertRegex(reasons, r"Alerts: *none", reasons)
        self.assertEqual(self.audit_record(job)["result"], "Job completed successfully")


# Faults of the printer on a job's last calls and on its blocks: (name, rule without its method).
JOB_END_FAULTS = [
    ("twice", {"action": "twice"}),
    ("packed", {"action": "packed"}),
    ("stray", {"action": "stray"}),
    ("close", {"action": "close"}),
    ("stall", {"action": "stall", "seconds": 2}),
    ("refusal", {"action": "result", "code": 6}),
    ("missing_field", {"action": "noField"}),
]
DONE = "Job completed successfully"
FAILED = "Job failed, use error-policy"
# How the first run of qmvmon ends, by method and fault; None where either is sound (in-band, a
# repeated or stray block reply may still be on its way when the next block's call drops what came).
JOB_END_OUTCOMES = {
    "finishJobData": {"twice": DONE, "packed": DONE, "stray": DONE, "close": FAILED, "stall": DONE,
                      "refusal": FAILED, "missing_field": FAILED},
    "logout": {name: DONE for name, _ in JOB_END_FAULTS},
    "submitJobData": {"twice": None, "packed": FAILED, "stray": None, "close": FAILED, "stall": DONE,
                      "refusal": FAILED, "missing_field": FAILED},
}


class JobEndTest(PrintingThroughCups):
    """A job ends as the printer left it: one the printer finished is reported done and stored once;
    one it did not finish is reported failed, the printer holds nothing finished for it, and a
    restart prints it exactly once. Each case has its own printer and queue; the jobs of a path run
    side by side."""

    # A job whose backend failed (in-band, the printer closed the stream) is sent again after 2 s.
    SANDBOX_OPTIONS = ("--retry-interval", "2")
    BLOCKS = 3

    @classmethod
    def last_filter(cls, conf, qmvmon):
        return SecurePrintingTest.last_filter.__func__(cls, conf, qmvmon)

    def captured(self, job):
        return (self.capture / f"job-{job}.in").read_bytes()

    def completed_jobs(self, simulator):
        records = [json.loads(path.read_text()) for path in simulator.job_files("json")]
        return [record for record in records if record["state"] == "completed"]

    def run_path(self, path, *printer_options):
        document = self.dir / f"{path}.ps"
        body = bytes((i * 131) & 0xFF for i in range(251)) * (QMVMON_BLOCK * self.BLOCKS // 251)
        document.write_bytes(PJL_START + b" JOB\n@PJL SET PAPER=A4\n%!PS-Adobe-3.0\n" + body)
        cases = []
        for method, outcomes in JOB_END_OUTCOMES.items():
            for fault, rule in JOB_END_FAULTS:
                rule = dict(rule, method=method)
                if method == "submitJobData":
                    rule["after"] = 1
                simulator = self.simulator(*printer_options, "--fault", json.dumps(rule))
                queue = self.queue(f"{path}_{method}_{fault}", socket_uri(simulator.address))
                job = self.submit(queue, document, "-o", "document-format=application/vnd.cups-postscript")
                cases.append((f"{method} {fault}", outcomes[fault], simulator, queue, job))
        for name, expected, simulator, queue, job in cases:
            with self.subTest(name):
                self.assert_ends_as_the_printer_left_it(simulator, job, expected)

    def assert_ends_as_the_printer_left_it(self, simulator, job, expected):
        state = self.wait_job(job, timeout=120)
        first = self.audit_records(job)[0]["result"]
        if expected is not None:
            self.assertEqual(first, expected, f"{state}\n{self.log_tail()}")
        if state.startswith("processing-stopped"):
            self.assertEqual(first, FAILED)
            self.assertEqual(self.completed_jobs(simulator), [], "a failed job was finished at the printer")
            run("lp", "-i", str(job), "-H", "restart", env=self.env)
            state = self.wait_job(job, timeout=120)
        self.assertTrue(state.startswith("completed"), f"{state}\n{self.log_tail()}")
        records = self.audit_records(job)
        self.assertEqual(records[-1]["result"], DONE, records)
        if first == DONE:
            self.assertEqual(len(records), 1, records)
        # Stored once, whole, under the job's ticket.
        completed = self.completed_jobs(simulator)
        self.assertEqual(len(completed), 1, completed)
        stored = simulator.output / f"job-{completed[0]['jobID']}"
        sent = self.captured(job)
        data = stored.with_suffix(".prn").read_bytes()
        self.assertEqual((len(data), sha256(data)), (len(sent), sha256(sent)))
        self.assertIn(f"<CJobID>{job}</CJobID>", stored.with_suffix(".xml").read_text())

    def test_in_band(self):
        self.run_path("inband")

    def test_tcp_print_channel(self):
        self.run_path("tcp", "--server-version", "server-1.9.9-1")


RESTART_TAP = """#!/bin/bash
# The queue's last filter: qmvmon prints the test's job in place of what the standard filters made,
# its first block at once and the rest once the test removes the queue's hold file, so that the
# printer can restart between two blocks of a job on its way.
cat >/dev/null
feed() {{
    head -c {block} {job}
    for _ in $(seq 600); do [ -e {hold}-"$PRINTER" ] || break; sleep 0.05; done
    tail -c +{rest} {job}
}}
export QMVMON_CONF={conf}
exec -a "$PRINTER" {qmvmon} "$@" < <(feed)
"""
QMVMON_BLOCK = 409600


class PrinterRestartTest(PrintingThroughCups):
    """A printer restarted while a job's data flows to it loses no job: what happens depends on who
    notices the broken connection first (README, "A printer that restarts loses no job")."""

    # cupsd sends a job that its backend failed again after the retry interval: 2 s, not 30.
    SANDBOX_OPTIONS = ("--retry-interval", "2")

    @classmethod
    def last_filter(cls, conf, qmvmon):
        # Two blocks and a part: one before the restart, the rest after it.
        cls.job = cls.dir / "job.prn"
        header = (b"\x1b%-12345X@PJL JOB\n@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE = POSTSCRIPT\n"
                  b"%!PS-Adobe-3.0\n")
        body = bytes((i * 131) & 0xFF for i in range(251)) * (1000000 // 251)
        cls.job.write_bytes(header + body)
        cls.hold = cls.dir / "hold"
        return RESTART_TAP.format(block=QMVMON_BLOCK, rest=QMVMON_BLOCK + 1, job=cls.job, hold=cls.hold,
                                  conf=conf, qmvmon=qmvmon)

    def cut_by_a_restart(self, name, *options):
        """Prints into a printer that is switched off after the job's first block and started again
        on its address and output folder; returns the printer, the queue and the CUPS job."""
        simulator = self.simulator(*options)
        queue = self.queue(name, socket_uri(simulator.address))
        hold = pathlib.Path(f"{self.hold}-{queue}")
        hold.touch()
        self.addCleanup(hold.unlink, missing_ok=True)
        document = self.dir / f"{name}.txt"
        document.write_text("The standard filters' output is replaced by the test's job.\n")
        job = self.submit(queue, document)
        wait_until(lambda: f"[Job {job}] QMVMON submitJobData success block 0" in self.log(), JOB_TIMEOUT,
                   f"the first block of job {job} to reach the printer")
        simulator.kill()
        simulator.start()
        hold.unlink()
        return simulator, queue, job

    def assert_printed_whole(self, simulator, job):
        """The printer holds the whole job under the CUPS job's ticket, and the last run of qmvmon
        recorded its success after a failed one."""
        stored, data = self.stored_job(simulator, job)
        sent = self.job.read_bytes()
        self.assertEqual((len(data), sha256(data)), (len(sent), sha256(sent)))
        record = json.loads(stored.with_suffix(".json").read_text())
        self.assertEqual((record["state"], record["bytes"]), ("completed", len(sent)), record)
        results = [audit["result"] for audit in self.audit_records(job)]
        self.assertEqual(results, ["Job failed, use error-policy", "Job completed successfully"])

    def process_ended(self, job, program, outcome):
        """Whether cupsd logged the job's filter or backend ending so."""
        return re.search(rf"\[Job {job}\] PID \d+ \(\S+/{program}\) {outcome}\.", self.log())

    # The socket backend's write fails first: the queue's error policy (retry-job) holds the job and
    # sends it again by itself.
    def test_in_band_job_cut_by_a_printer_restart_is_sent_again_after_the_retry_interval(self):
        simulator, queue, job = self.cut_by_a_restart("inband_restart")
        state = self.wait_job(job)
        self.assertTrue(state.startswith("completed"), f"{state}\n{self.log_tail()}")
        self.assertIn(f"[Job {job}] Unable to write print data", self.log())
        self.assertTrue(self.process_ended(job, "backend/socket", "stopped with status 1"), self.log_tail())
        self.assertIn(f"[Job {job}] Job held for 2 seconds since it could not be sent.", self.log())
        self.assertNotIn(f"[Job {job}] Job stopped", self.log())
        self.assert_printed_whole(simulator, job)

    # qmvmon's own connection breaks first: cupsd stops the job whatever the policy, keeps it, and
    # prints it once it is restarted.
    def test_tcp_job_cut_by_a_printer_restart_stops_and_prints_once_restarted(self):
        simulator, queue, job = self.cut_by_a_restart("tcp_restart", "--server-version", "server-1.9.9-1")
        state = self.wait_job(job)
        self.assertTrue(state.startswith("processing-stopped"), f"{state}\n{self.log_tail()}")
        self.assertTrue(self.process_ended(job, "qmvmon", "stopped with status 1"), self.log_tail())
        self.assertTrue(self.process_ended(job, "backend/socket", "exited with no errors"), self.log_tail())
        self.assertIn("enabled", run("lpstat", "-p", queue, env=self.env).stdout)

        run("lp", "-i", str(job), "-H", "restart", env=self.env)
        state = self.wait_job(job)
        self.assertTrue(state.startswith("completed"), f"{state}\n{self.log_tail()}")
        self.assert_printed_whole(simulator, job)


def main():
    """Runs the calling script's tests with the programs its command line names (also for the
    scripts that build on these tests)."""
    global QMVMON, PRINTER_SIM, USB_BACKEND
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmvmon", required=True)
    parser.add_argument("--printer-sim", required=True)
    parser.add_argument("--usb-backend", required=True)
    arguments, rest = parser.parse_known_args()
    QMVMON = arguments.qmvmon
    PRINTER_SIM = arguments.printer_sim
    USB_BACKEND = arguments.usb_backend
    unittest_main([sys.argv[0], *rest])


if __name__ == "__main__":
    main()
