#!/usr/bin/python3
"""Secure printing end to end: lp, a private cupsd (scripts/cups-sandbox.sh), the driver PPD's
standard filters, qmvmon as the queue's last filter, and printer-sim as the printer.

What qmvmon read: the queues' last filter is a small tap that stores what the standard filters
produced and then runs the real qmvmon (same process, same arguments and environment) on exactly
those bytes. The printer's copy of the job is compared with that file.

Each scenario has its own printer-sim on 127.0.0.10x and its own queue; one cupsd serves them all.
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
from test_cups_sandbox import minimal_pdf  # noqa: E402

QMVMON = None
PRINTER_SIM = None
USB_BACKEND = None
COMMAND_TIMEOUT = 30
JOB_TIMEOUT = 45
PJL_START = b"\x1b%-12345X@PJL"
AUDIT_MARK = "[monitor@48213 "
FILTER_USER = "lp"

TAP = """#!/bin/bash
# The queue's last filter: keep what the standard filters produced, then become qmvmon on it.
capture={capture}/job-$1.in
cat >"$capture.part" && mv "$capture.part" "$capture" || exit 1
export QMVMON_CONF={conf}
# A script loses the queue name cupsd gave as argument 0; cupsd also passes it as PRINTER.
exec -a "$PRINTER" {qmvmon} "$@" <"$capture"
"""


def run(*command, check=True, env=None):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, env=env,
                            timeout=COMMAND_TIMEOUT)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result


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
    """One printer-sim on its own loopback address, with its own output folder."""

    def __init__(self, folder, address, *options):
        self.folder = folder
        self.address = address
        self.options = options
        self.output = folder / f"printer-{address}"
        self.process = None

    def start(self):
        ready = self.folder / f"ready-{self.address}"
        ready.unlink(missing_ok=True)
        self.log = open(self.folder / f"printer-{self.address}.log", "ab")
        self.process = subprocess.Popen(
            [PRINTER_SIM, "--address", self.address, "--output", str(self.output),
             "--ready-file", str(ready), *self.options],
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: ready.exists() or self.process.poll() is not None, 10, "printer-sim to start")
        if self.process.poll() is not None:
            raise RuntimeError(f"printer-sim on {self.address} ended at start: {self.process.returncode}")
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
        if self.process:
            self.log.close()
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


class SecurePrintingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Under /tmp so that the filter user reaches the spool, the capture and the settings.
        cls.dir = pathlib.Path(tempfile.mkdtemp(prefix="qv-e2e-"))
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.dir.chmod(0o755)
        programs = cls.dir / "programs"
        programs.mkdir(mode=0o755)
        cls.capture = cls.dir / "capture"
        cls.capture.mkdir()
        qmvmon = programs / "qmvmon"
        shutil.copy(QMVMON, qmvmon)
        qmvmon.chmod(0o755)
        # The settings hold the built-in key: readable by the filter user's group, no one else.
        conf = programs / "qmvmon.conf"
        shutil.copy(REPO / "filter" / "qmvmon.conf", conf)
        conf.chmod(0o640)
        if os.geteuid() == 0:
            shutil.chown(cls.capture, FILTER_USER, FILTER_USER)
            shutil.chown(conf, "root", FILTER_USER)
        else:
            cls.capture.chmod(0o755)
        tap = programs / "qmvmon-tap"
        tap.write_text(TAP.format(capture=cls.capture, conf=conf, qmvmon=qmvmon))
        tap.chmod(0o755)

        cls.cups = cls.dir / "cups"
        cls.sandbox("start", cls.cups, "--filter", tap, "--usb-backend", USB_BACKEND)
        cls.addClassCleanup(cls.sandbox, "stop", cls.cups)
        cls.env = dict(os.environ, CUPS_SERVER=str(cls.cups / "cupsd.sock"), HOME=str(cls.cups / "home"))

    @classmethod
    def sandbox(cls, *args, check=True):
        return run("bash", SANDBOX, *args, check=check)

    def simulator(self, address, *options):
        simulator = Simulator(self.dir, address, *options).start()
        self.addCleanup(simulator.stop)
        return simulator

    def queue(self, name, uri):
        self.sandbox("add-queue", self.cups, name, uri)
        return name

    def submit(self, queue, path, *options):
        result = run("lp", "-d", queue, *options, path, env=self.env)
        return int(re.search(r"request id is \S+-(\d+)", result.stdout).group(1))

    def wait_job(self, job, timeout=JOB_TIMEOUT):
        """The job's final state and reasons, as wait-job prints them."""
        return self.sandbox("wait-job", self.cups, str(job), str(timeout), check=False).stdout.strip()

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
        """The fields of each audit line of the job in cupsd's log, in order."""
        records = []
        for line in self.log().splitlines():
            if f"[Job {job}] {AUDIT_MARK}" in line:
                # cupsd writes the filter's quotation marks with a backslash before each.
                line = line.replace('\\"', '"')
                self.assertTrue(line.endswith("] "), line)
                records.append(dict(re.findall(r'(\w+)="([^"]*)"', line.split(AUDIT_MARK, 1)[1])))
        return records

    def audit_record(self, job):
        records = self.audit_records(job)
        self.assertEqual(len(records), 1, f"audit lines of job {job}: {records}\n{self.log_tail()}")
        return records[0]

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
        stored = simulator.job_by_ticket(job)
        self.assertIsNotNone(stored, f"no ticket for job {job} at the printer\n{self.log_tail()}")
        data = stored.with_suffix(".prn").read_bytes()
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
        simulator = self.simulator("127.0.0.100")
        queue = self.queue("new_printer", "socket://127.0.0.100:9100")
        for path in self.sample_files("new"):
            with self.subTest(path.name):
                job = self.print_file(queue, path)
                self.assert_secure_job(simulator, job, queue, device_ip="127.0.0.100", port=9100,
                                       server="网络打印", print_port=9100)

    # 2. A printer of a system older than 2.0.0: print data over the TCP print channel 9201.
    def test_old_printer_gets_the_job_over_the_tcp_print_channel(self):
        simulator = self.simulator("127.0.0.101", "--server-version", "server-1.9.9-1")
        queue = self.queue("old_printer", "socket://127.0.0.101:9100")
        for path in self.sample_files("old"):
            with self.subTest(path.name):
                job = self.print_file(queue, path)
                self.assert_secure_job(simulator, job, queue, device_ip="127.0.0.101", port=9201,
                                       server="网络打印", print_port=9201)
        # The raw port carried nothing: no plain job, no in-band call.
        self.assertFalse([c for c in simulator.calls() if c["port"] == 9100])

    # 3. A RAW rule on 9100 in the printer's firewall table: the job passes through unchanged.
    def test_compat_printer_gets_the_plain_job_and_no_print_call(self):
        simulator = self.simulator("127.0.0.102", "--mode", "COMPAT")
        queue = self.queue("compat_printer", "socket://127.0.0.102:9100")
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
        self.assertEqual((audit["result"], audit["deviceIp"]), ("Job completed successfully", "127.0.0.102"))

    # 4. A USB printer: the test backend answers the side channel and relays to the raw port.
    def test_usb_printer_gets_the_job_over_the_in_band_channel(self):
        simulator = self.simulator("127.0.0.103")
        queue = self.queue("usb_printer", "qvusbtest://127.0.0.103:9100/?mod=STANDARD&psts=ONLINE")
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
        simulator = self.simulator("127.0.0.104", "--fault",
                                   '{"method":"submitJobData","action":"stall","seconds":3}')
        queue = self.queue("slow_printer", "socket://127.0.0.104:9100")
        text, _ = self.sample_files("slow")
        job = self.submit(queue, text)
        # The stall begins with the first block, right after the printer granted the job.
        wait_until(lambda: f"[Job {job}] QMVMON requestPrint success" in self.log(), JOB_TIMEOUT,
                   "the printer to grant the job")
        run("cancel", str(job), env=self.env)
        state = self.wait_job(job)
        self.assertTrue(state.startswith("canceled"), state)
        # cupsd shows the job cancelled at once; qmvmon ends it at the printer once the stall is over.
        exit_line = re.compile(rf"\[Job {job}\] PID \d+ \(\S+/qmvmon\) stopped with status (\d+)")
        status = wait_until(lambda: exit_line.search(self.log()), 15, "qmvmon to end").group(1)
        self.assertEqual(status, "5", self.log_tail())

        record = json.loads(wait_until(lambda: simulator.job_files("json"), 10, "the job")[0].read_text())
        self.assertEqual((record["state"], record.get("cancelledBy")), ("cancelled", "client"), record)
        calls = [c for c in simulator.calls() if c.get("jobID") == record["jobID"]]
        methods = [c["method"] for c in calls]
        # All data went out, then the cancel, then the ticket.
        self.assertEqual(methods[-2:], ["cancelPrint", "finishJobData"], methods)
        self.assertEqual(sum(c["bytes"] for c in calls if c["method"] == "submitJobData"),
                         len(self.captured(job)))

        self.assertIn(f"[Job {job}] QMVMON user cancel", self.log())
        audit = self.audit_record(job)
        self.assertEqual((audit["result"], audit["jobInfo"]), ("Job failed, cancel job", "user cancel"))

    # 6. The printer is away: the job stays, and prints once the printer is back.
    def test_job_for_an_unreachable_printer_waits_and_prints_when_it_is_back(self):
        simulator = Simulator(self.dir, "127.0.0.105")
        self.addCleanup(simulator.stop)
        queue = self.queue("away_printer", "socket://127.0.0.105:9100")
        run("lpadmin", "-p", queue, "-o", "printer-error-policy=retry-job", env=self.env)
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
        self.assert_secure_job(simulator, job, queue, device_ip="127.0.0.105", port=9100,
                               server="网络打印", print_port=9100, runs=2)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmvmon", required=True)
    parser.add_argument("--printer-sim", required=True)
    parser.add_argument("--usb-backend", required=True)
    arguments, rest = parser.parse_known_args()
    QMVMON = arguments.qmvmon
    PRINTER_SIM = arguments.printer_sim
    USB_BACKEND = arguments.usb_backend
    unittest.main(argv=[sys.argv[0], *rest])
