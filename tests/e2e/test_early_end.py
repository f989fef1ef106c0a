#!/usr/bin/python3
"""A job that ends early ends at the printer and in the audit, through a private cupsd: on the
network in-band path (the socket backend), USB in-band (the qvusbtest backend) and the TCP print
channel.

- A cancel of a job to a printer that takes one block a second, after its first block: qmvmon ends
  within 5 s with its audit line and cancelPrint at the printer, and cupsd never has to kill it
  ("Stopping unresponsive job"), with the sandbox's JobKillDelay (5 s) and with CUPS's own (30 s).
- A block call that gets no answer past its deadline: the printer's job is cancelled, and the
  restarted job is printed once.
- finishJobData answered after its deadline (75 s against 60 s, scaled down): one copy after the
  restart.

qmvmon's call deadline is shortened for the tests (QMVMON_CALL_DEADLINE in the queue's tap).
"""
import datetime
import json
import re
import time
import unittest

import test_secure_printing as e2e
from test_secure_printing import (FAILED, JobEndTest, PJL_START, PrintingThroughCups, QMVMON_BLOCK,
                                  SecurePrintingTest, run, socket_uri, wait_until)

DEADLINE = 3
CANCEL_BOUND = 5
PATHS = ("inband", "usb", "tcp")


def logged_at(call):
    """The call log's time of a call, in seconds since the epoch."""
    moment = datetime.datetime.strptime(call["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
    return moment.replace(tzinfo=datetime.timezone.utc).timestamp()


class EarlyEndTest(PrintingThroughCups):
    SANDBOX_OPTIONS = ("--retry-interval", "2")
    BLOCKS = 3

    @classmethod
    def last_filter(cls, conf, qmvmon):
        tap = SecurePrintingTest.last_filter.__func__(cls, conf, qmvmon)
        return tap.replace("export QMVMON_CONF=", f"export QMVMON_CALL_DEADLINE={DEADLINE}\nexport QMVMON_CONF=")

    # The job-end checks of the restart cases are JobEndTest's.
    captured = JobEndTest.captured
    completed_jobs = JobEndTest.completed_jobs
    assert_ends_as_the_printer_left_it = JobEndTest.assert_ends_as_the_printer_left_it

    def document(self, name, blocks):
        path = self.dir / f"{name}.ps"
        body = bytes((i * 131) & 0xFF for i in range(251)) * (QMVMON_BLOCK * blocks // 251)
        path.write_bytes(PJL_START + b" JOB\n@PJL SET PAPER=A4\n%!PS-Adobe-3.0\n" + body)
        return path

    def printer_and_queue(self, path, name, *faults, usb_options=""):
        """A printer-sim with the faults and a queue to it on the path; usb_options go on the USB
        stand-in's URI."""
        options = ["--server-version", "server-1.9.9-1"] if path == "tcp" else []
        for fault in faults:
            options += ["--fault", json.dumps(fault)]
        simulator = self.simulator(*options)
        if path == "usb":
            uri = f"qvusbtest://{simulator.address}:9100/?mod=STANDARD{usb_options}"
        else:
            uri = socket_uri(simulator.address)
        return simulator, self.queue(re.sub(r"\W", "_", f"{path}_{name}"), uri)

    def submit_document(self, queue, document):
        return self.submit(queue, document, "-o", "document-format=application/vnd.cups-postscript")

    def job_records(self, simulator):
        return [json.loads(path.read_text()) for path in simulator.job_files("json")]

    def test_cancel_after_the_first_block_ends_the_job_at_once(self):
        document = self.document("cancelled", 8)
        cases = []
        for path in PATHS:
            simulator, queue = self.printer_and_queue(
                path, "cancel", {"method": "submitJobData", "action": "stall", "seconds": 1, "times": -1})
            cases.append((path, simulator, self.submit_document(queue, document)))
        cancelled_at = {}
        # cupsd signals qmvmon before it answers the cancel, so the signal came before this moment.
        signalled_by = {}
        for path, _, job in cases:
            wait_until(lambda: f"[Job {job}] QMVMON submitJobData success block 0" in self.log(), e2e.JOB_TIMEOUT,
                       f"the first block of job {job}")
            run("cancel", str(job), env=self.env)
            cancelled_at[job] = time.monotonic()
            signalled_by[job] = time.time()
        for path, simulator, job in cases:
            with self.subTest(path):
                exit_line = re.compile(rf"\[Job {job}\] PID \d+ \(\S+/qmvmon\) (?:stopped with status (\d+)|exited)")
                ended = wait_until(lambda: exit_line.search(self.log()), 30, f"qmvmon of job {job} to end")
                self.assertLess(time.monotonic() - cancelled_at[job], CANCEL_BOUND + 1, self.log_tail())
                self.assertEqual(ended.group(1), "5", self.log_tail())
                self.assertNotIn(f"[Job {job}] Stopping unresponsive job", self.log())
                state = self.wait_job(job)
                self.assertTrue(state.startswith("canceled"), state)

                audit = self.audit_record(job)
                self.assertEqual((audit["result"], audit["jobInfo"]), ("Job failed, cancel job", "user cancel"))
                records = self.job_records(simulator)
                self.assertEqual([(r["state"], r.get("cancelledBy")) for r in records], [("cancelled", "client")])
                cancels = [c for c in simulator.calls() if c["method"] == "cancelPrint"]
                # In-band, the cut block's late answer may fail the first cancelPrint, sent again then.
                self.assertTrue(cancels)
                self.assertEqual({c.get("reason") for c in cancels}, {1}, cancels)
                # The block under way when the signal came may end; none may follow it. The call
                # log's time is taken before the answer leaves, so a block answered after the signal
                # was answered to qmvmon after it too. Counting from the cancel command instead would
                # blame qmvmon for the time a loaded cupsd takes to deliver the signal.
                blocks = [c for c in simulator.calls() if c["method"] == "submitJobData"]
                answered_after = [b["index"] for b in blocks if logged_at(b) > signalled_by[job]]
                self.assertLessEqual(len(answered_after), 1, f"blocks went on after the cancel: {answered_after}")

    def test_block_call_lost_past_its_deadline_cancels_the_job_and_the_restart_prints_it_once(self):
        document = self.document("stalled", self.BLOCKS)
        cases = []
        for path in PATHS:
            simulator, queue = self.printer_and_queue(
                path, "stall", {"method": "submitJobData", "action": "stall", "seconds": DEADLINE + 2, "after": 1})
            cases.append((path, simulator, self.submit_document(queue, document)))
        for path, simulator, job in cases:
            with self.subTest(path):
                self.assert_ends_as_the_printer_left_it(simulator, job, FAILED)
                first = sorted(self.job_records(simulator), key=lambda r: r["jobID"])[0]
                self.assertEqual((first["state"], first.get("reason")), ("cancelled", 3), first)

    def test_late_finish_leaves_one_copy_after_the_restart(self):
        document = self.document("late", self.BLOCKS)
        cases = []
        for path in PATHS:
            simulator, queue = self.printer_and_queue(
                path, "late", {"method": "finishJobData", "action": "stall", "seconds": DEADLINE + 1})
            cases.append((path, simulator, self.submit_document(queue, document)))
        for path, simulator, job in cases:
            with self.subTest(path):
                # Over the USB stream the printer's state is heard once the late finish is done; a
                # printer on the network is asked on its command port while it still prints.
                self.assert_ends_as_the_printer_left_it(simulator, job, None)


class EarlyEndDefaultKillDelayTest(EarlyEndTest):
    """The cancel with CUPS's own JobKillDelay (30 s)."""

    SANDBOX_OPTIONS = ("--retry-interval", "2", "--kill-delay", "30")

    test_block_call_lost_past_its_deadline_cancels_the_job_and_the_restart_prints_it_once = None
    test_late_finish_leaves_one_copy_after_the_restart = None


if __name__ == "__main__":
    e2e.main()
