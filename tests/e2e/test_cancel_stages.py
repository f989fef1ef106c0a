#!/usr/bin/python3
"""A cancel at any moment of a job, through a private cupsd with JobKillDelay 5 s: while the mode
check waits (getVersion, the control login, exportTableData), while the USB status poll runs, while
requestPrint, a block or finishJobData waits (stalled, or answered one byte at a time), and after the
printer finished the job (the logout waits). Each case has its own printer-sim and queue; the jobs
run side by side, and each is cancelled once its stalled call is under way, with the cancel command
or an IPP Cancel-Job.

Each job ends within the cancel budget (4.0 s of qmvmon's signal, before cupsd's kill at JobKillDelay
5 may come, also where a USB printer holds the stream) with exactly one audit line, whose result is what the printer did with the job: completed, cancelled, or nothing
there; no job is left printing at the printer with no data; a job the printer completed is stored
once, a restart of it included, also where qmvmon could not learn in time what the printer did (a
USB stream held by a late finish): the restart asks the printer first. A job the printer cancelled
although qmvmon could not learn it prints on restart.

Without a cancel: a USB printer that stops taking data (a jam) ends the job at one call deadline,
with a failure logged once, not per attempt. An input that ends before its first byte (a filter
before qmvmon that fails, or a page range past the document) is no printed job.

qmvmon killed at once (as by cupsd's kill or a power cut) at a moment after the printer took the
job's end, on each path, and the job restarted: the printer holds one copy. A job killed before all
its data was sent prints once on restart. KilledRunTest: a printer switched off and on between such
a kill and the restart no longer knows the earlier run, and the restart's audit line says a second
copy is possible; a kill right after the run's end removed the job's record leaves its audit line. A
printer switched off and on after it completed the job's end, before its reply: the run's outcome is
unknown, and the restart prints one copy at most and says so. Such a restart killed as well: the next
restart's audit line still tells of the possible second copy. A restart after the printer behind the
queue changed (the queue pointed at another printer, another printer at its address, the printer back
in COMPAT mode) prints once there and says that a second copy is possible.

qmvmon's call deadline is shortened for the tests (QMVMON_CALL_DEADLINE in the queue's tap).
"""
import itertools
import json
import os
import re
import signal
import sys
import threading
import time

import test_secure_printing as e2e
import test_early_end as early_end
from test_early_end import DEADLINE
from test_secure_printing import PrintingThroughCups, run

# From the cancel to qmvmon's end: the budget of 4 s counted from the signal, and the time the
# cancel takes to reach it.
CANCEL_BOUND = 4.5
# From qmvmon's signal to its end, both as cupsd's log shows them: cupsd counts JobKillDelay in
# whole seconds, so at 5 its kill may come 4 s after its signal.
SIGNAL_BOUND = 4.0
BLOCKS = 3
DONE = "Job completed successfully"
PATHS = ("inband", "tcp", "usb")
NETWORK = ("inband", "tcp")

CANCEL_JOB_TEST = """{
    NAME "cancel job"
    OPERATION Cancel-Job
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri job-uri $uri
    ATTR name requesting-user-name $user
    STATUS successful-ok
}
"""


def stall(method, seconds, **rule):
    return dict(rule, method=method, action="stall", seconds=seconds)


RELEASES = itertools.count()


def held_until_released(method, release, **rule):
    """The method's call held until the test makes the file release (once it has killed qmvmon), however
    long a busy machine takes to get there; two minutes at most, so that a test that fails still ends."""
    return stall(method, 120, until=str(release), **rule)


def release(path):
    """Lets the printer go on with the call it holds until the file path exists."""
    if path is not None:
        path.touch()


# What the printer holds of a case's job once its faults are over: no job at all, a cancelled one or
# a completed one. The audit line must say the same.
NOTHING, CANCELLED, COMPLETED = "none", "cancelled", "completed"

# (stage, paths, printer-sim faults, qvusbtest URI options, trigger: a text of the job's log lines,
# "call:" and a method in the printer's call log (the printer has done its work), or "held:" and a
# call the printer stalls (it has received the call and holds it), what the printer may hold of the
# job, the paths on which qmvmon may not learn within its budget what the printer did, and says so).
# The mode check's calls stall past the call deadline, as a printer that never answers; the job's
# calls less than it, so that only the cancel cuts them.
STAGES = [
    # The mode check of a network printer, on its command port.
    ("getVersion", NETWORK, [stall("getVersion", 7)], "", "held:SystemService.getVersion", {NOTHING}, ()),
    ("control login", NETWORK, [stall("login", 7, times=1)], "", "held:UserService.login", {NOTHING}, ()),
    ("exportTableData", NETWORK, [stall("exportTableData", 7)], "", "held:SystemService.exportTableData",
     {NOTHING}, ()),
    # Seven OFFLINE answers, each a little under a second late: the poll takes 7 s.
    ("status poll", ("usb",), [], "&offline=7&late=900", "QMVMON sts OFFLINE", {NOTHING}, ()),
    # The printer grants the job 1.5 s after the request, inside the cancel budget: a job granted
    # after the cancel is cancelled there.
    ("requestPrint", PATHS, [stall("requestPrint", 1.5)], "", "held:PrintService.requestPrint",
     {NOTHING, CANCELLED}, ()),
    ("block", PATHS, [stall("submitJobData", 1.5, after=1)], "", "held:PrintService.submitJobData",
     {CANCELLED}, ()),
    # The printer finishes the job after the cancel, unless the cancel reaches it first.
    ("finishJobData stalled", PATHS, [stall("finishJobData", 1.5)], "", "held:PrintService.finishJobData",
     {CANCELLED, COMPLETED}, PATHS),
    # The printer finishes the job at once and takes its time over the answer; a USB stream that the
    # cut left with half of it carries no question after it.
    ("finishJobData trickled", PATHS, [{"method": "finishJobData", "action": "trickle", "seconds": 0.03}], "",
     "call:finishJobData", {COMPLETED}, ("usb",)),
    # Held past the cancel's time: on USB the answers to the cancel queue behind it, and the printer
    # completes the job after qmvmon has ended.
    ("finishJobData stalled past the cancel", ("usb",), [stall("finishJobData", 6)], "",
     "held:PrintService.finishJobData", {COMPLETED}, ("usb",)),
    # The control: the printer carries the cancel out after qmvmon has ended, so the restart prints.
    ("cancelPrint stalled past the cancel", ("usb",),
     [stall("submitJobData", 1.5, after=1), stall("cancelPrint", 5)], "", "held:PrintService.submitJobData",
     {CANCELLED}, ("usb",)),
    # The printer finished the job and said so; qmvmon waits for the logout.
    ("after the end", PATHS, [stall("logout", 7)], "", "held:UserService.logout", {COMPLETED}, ()),
]

# Stages whose printer holds the USB stream past cupsd's JobKillDelay (5 s here): qmvmon ends within
# its cancel time all the same, but the test backend waits for the printer's last answer, and cupsd
# stops it at JobKillDelay.
BACKEND_HELD = {"finishJobData stalled past the cancel", "cancelPrint stalled past the cancel"}
# cupsd's JobKillDelay in the sandbox, and what a loaded machine may add to it.
KILL_BOUND = 5 + 1


class LogWatch:
    """The jobs' lines of cupsd's error_log, read as it grows, each with the moment it was first
    seen."""

    JOB_LINE = re.compile(r"\[Job (\d+)\] ")

    def __init__(self, path):
        self.path = path
        self._jobs = {}
        self._offset = 0
        self._partial = b""
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def close(self):
        self._stop.set()
        self._thread.join()

    def _follow(self):
        while not self._stop.wait(0.02):
            self.poll()

    def poll(self):
        with self._lock:
            try:
                with open(self.path, "rb") as log:
                    log.seek(self._offset)
                    data = log.read()
            except FileNotFoundError:
                return
            now = time.monotonic()
            self._offset += len(data)
            *complete, self._partial = (self._partial + data).split(b"\n")
            for line in complete:
                text = line.decode(errors="replace")
                job = self.JOB_LINE.search(text)
                if job:
                    self._jobs.setdefault(int(job.group(1)), []).append((text, now))

    def all(self, job, pattern):
        """The job's lines that match the pattern so far, each with when it was seen."""
        self.poll()
        with self._lock:
            lines = list(self._jobs.get(job, ()))
        return [(found, seen) for found, seen in ((re.search(pattern, line), seen) for line, seen in lines) if found]

    def first(self, job, pattern):
        """The job's first line that matches the pattern, and when it was seen; None when there is
        none yet."""
        self.poll()
        with self._lock:
            lines = list(self._jobs.get(job, ()))
        for line, seen in lines:
            found = re.search(pattern, line)
            if found:
                return found, seen
        return None


class CancelAtEveryStageTest(PrintingThroughCups):
    """One cupsd with the sandbox's JobKillDelay (5 s); per case a printer-sim and a queue."""

    SANDBOX_OPTIONS = ("--retry-interval", "2")

    # The early-end test's queues: its tap with the shortened call deadline, its job and printers.
    last_filter = classmethod(early_end.EarlyEndTest.last_filter.__func__)
    document = early_end.EarlyEndTest.document
    printer_and_queue = early_end.EarlyEndTest.printer_and_queue
    submit_document = early_end.EarlyEndTest.submit_document
    job_records = early_end.EarlyEndTest.job_records
    captured = e2e.JobEndTest.captured

    def setUp(self):
        self.watch = LogWatch(self.cups / "log" / "error_log")
        self.addCleanup(self.watch.close)
        self.cancel_test = self.dir / "cancel-job.test"
        self.cancel_test.write_text(CANCEL_JOB_TEST)

    def release_file(self):
        """A file that no other held call of this run waits for."""
        return self.dir / f"release-{next(RELEASES)}"

    def cancel(self, job, how):
        if how == "cancel":
            run("cancel", str(job), env=self.env)
        else:
            port = (self.cups / "port").read_text().strip()
            run("ipptool", "-T", "5", f"ipp://127.0.0.1:{port}/jobs/{job}", self.cancel_test, env=self.env)

    def qmvmon_end(self, job):
        """How cupsd saw qmvmon of the job end (its exit line), and when; None before that."""
        return self.watch.first(job, r"\] PID \d+ \(\S+/qmvmon\) (.*)")

    def job_log(self, job, lines=60):
        """The job's last lines in cupsd's log."""
        return "\n".join([line for line in self.log().splitlines() if f"[Job {job}] " in line][-lines:])

    def wait_for(self, predicate, timeout, what):
        try:
            return e2e.wait_until(predicate, timeout, what)
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.log_tail()}") from None

    def cancel_when_under_way(self, case):
        """Cancels the case's job once its trigger shows, and notes when; any failure is kept for
        the case's checks."""
        try:
            job, simulator, trigger = case["job"], case["simulator"], case["trigger"]
            if trigger.startswith("call:"):
                method = trigger[len("call:"):]
                self.wait_for(lambda: any(c["method"] == method for c in simulator.calls()), e2e.JOB_TIMEOUT,
                              f"{method} of job {job}")
            elif trigger.startswith("held:"):
                held = f"stalling {trigger[len('held:'):]} "
                self.wait_for(lambda: held in simulator.log_path.read_text(errors="replace"), e2e.JOB_TIMEOUT,
                              f"the printer to hold {trigger[len('held:'):]} of job {job}")
            else:
                self.wait_for(lambda: self.watch.first(job, re.escape(trigger)), e2e.JOB_TIMEOUT,
                              f"'{trigger}' of job {job}")
            case["cancelled_at"] = time.monotonic()
            self.cancel(job, case["how"])
        except BaseException as e:  # noqa: B036 - reported by the case's checks
            case["error"] = e

    def test_cancel_at_every_stage_ends_the_job_as_the_printer_left_it(self):
        document = self.document("cancelled", BLOCKS)
        cases = []
        threads = []
        for stage, paths, faults, usb_options, trigger, expected, unknown_on in STAGES:
            for path in paths:
                simulator, queue = self.printer_and_queue(path, stage, *faults, usb_options=usb_options)
                # Both ways of cancelling, alternately across the table.
                how = ("cancel", "ipp")[len(cases) % 2]
                job = self.submit_document(queue, document)
                case = {"name": f"{path} {stage} ({how})", "path": path, "simulator": simulator, "queue": queue,
                        "job": job, "trigger": trigger, "how": how, "expected": expected, "faults": faults,
                        "unknown_ok": path in unknown_on, "backend_held": stage in BACKEND_HELD}
                cases.append(case)
                # Each job runs as soon as it is queued; the next ones are set up meanwhile.
                threads.append(threading.Thread(target=self.cancel_when_under_way, args=(case,)))
                threads[-1].start()
        for thread in threads:
            thread.join()

        restarted = []
        for case in cases:
            with self.subTest(case["name"]):
                if "error" in case:
                    raise case["error"]
                case["printer"] = self.assert_ends_as_the_printer_left_it(case)
                if case["printer"] == COMPLETED or case["unknown"]:
                    restarted.append(case)
        # A job the printer completed is not printed again when the user restarts it, whether qmvmon
        # learnt it in time or the restart asked the printer; one the printer cancelled prints.
        for case in restarted:
            run("lp", "-i", str(case["job"]), "-H", "restart", env=self.env)
        for case in restarted:
            with self.subTest(f"{case['name']}, restarted"):
                job = case["job"]
                state = self.wait_job(job)
                self.assertTrue(state.startswith("completed"), f"{state}\n{self.job_log(job)}")
                records = self.job_records(case["simulator"])
                stored = [r for r in records if r["state"] == "completed"]
                self.assertEqual(len(stored), 1, f"{records}\n{self.job_log(job)}")
                audits = self.audit_records(job)
                self.assertEqual(len(audits), 2, audits)
                self.assertEqual(audits[1]["result"], DONE, audits)
                if case["printer"] == COMPLETED:
                    self.assertEqual(audits[1]["jobInfo"],
                                     "restart of a job the printer had completed, not printed again", audits)
                else:
                    self.assertEqual(sorted(r["state"] for r in records), [CANCELLED, COMPLETED], records)
                    self.assertIn("QMVMON the printer did not complete the earlier run",
                                  self.job_log(job, lines=100000))

    def assert_ends_as_the_printer_left_it(self, case):
        """Checks the case's job and returns what the printer holds of it; notes in the case whether
        qmvmon could not learn that within the cancel's time (a restart then asks the printer)."""
        job, simulator = case["job"], case["simulator"]
        ended = self.wait_for(lambda: self.qmvmon_end(job), 30, f"qmvmon of job {job} to end")
        how_it_ended, ended_at = ended[0].group(1), ended[1]
        signalled = self.watch.first(job, re.escape("QMVMON catch signal SIGTERM"))
        self.assertIsNotNone(signalled, self.job_log(job))
        print(f"{case['name']}: qmvmon ended {ended_at - case['cancelled_at']:.2f} s after the cancel, "
              f"{ended_at - signalled[1]:.2f} s after its signal", file=sys.stderr)
        if not case["backend_held"]:
            self.assertFalse(f"[Job {job}] Stopping unresponsive job" in self.log(),
                             f"cupsd had to kill job {job}\n{self.job_log(job)}")
        # qmvmon ends of its own, before cupsd's kill, whatever holds the backend.
        self.assertNotIn("signal", how_it_ended, self.job_log(job))
        self.assertLess(ended_at - signalled[1], SIGNAL_BOUND, f"job {job} ended {how_it_ended}\n{self.job_log(job)}")
        self.assertLess(ended_at - case["cancelled_at"], KILL_BOUND if case["backend_held"] else CANCEL_BOUND,
                        f"job {job} ended {how_it_ended}\n{self.job_log(job)}")
        state = self.wait_job(job)
        self.assertTrue(state.startswith("canceled"), state)

        # The printer's last word: every call it stalled has ended, answered or dropped with its link.
        self.wait_for(lambda: self.stalls_over(simulator), 30, f"the printer's stalled calls of job {job} to end")
        records = self.job_records(simulator)
        states = sorted(r["state"] for r in records)
        self.assertNotIn("printing", states, f"a job left at the printer: {records}")
        if not records:
            printer = NOTHING
        else:
            # One job of each run at most; this job ran once.
            self.assertEqual(len(records), 1, records)
            printer = records[0]["state"]
        self.assertIn(printer, case["expected"], records)

        audit = self.audit_record(job)
        unknown = case["unknown_ok"] and "unknown" in audit["jobInfo"]
        case["unknown"] = unknown
        if unknown:
            self.assertNotEqual(audit["result"], DONE, audit)
        elif printer == COMPLETED:
            self.assertEqual(audit["result"], DONE, audit)
            self.assertEqual(how_it_ended, "exited with no errors.", how_it_ended)
        else:
            self.assertNotEqual(audit["result"], DONE, audit)
            self.assertTrue(audit["jobInfo"].startswith("user cancel"), audit)
            if printer == CANCELLED:
                self.assertEqual(records[0].get("cancelledBy"), "client", records)
        return printer

    @staticmethod
    def stalls_over(simulator):
        """Whether every call the printer began to stall has ended (the call log has it)."""
        begun = simulator.log_path.read_text(errors="replace").count("stalling ")
        return begun == sum(1 for call in simulator.calls() if call.get("fault") == "stall")

    def test_kill_after_the_printer_took_the_end_never_prints_twice(self):
        """qmvmon killed at once (cupsd's kill, a power cut) while the printer holds the job's end back,
        and while it waits for the logout after the printer completed the job; the control is killed
        while a block is held, before all data was sent. Each job is restarted: the printer holds one
        completed copy, and only the jobs killed after their end asked the printer first."""
        document = self.document("killed", BLOCKS)
        last_block = f"QMVMON submitJobData success block {BLOCKS - 1}"
        # (moment, the call the printer holds until the kill and the rule's other keys, the job's line
        # after which the printer is awaited, what the printer-sim's log shows once the printer holds
        # the stalled call (None: nothing to wait for), whether the printer may have the job's end).
        moments = [
            ("finishJobData held", ("finishJobData", {}), last_block, "PrintService.finishJobData", True),
            ("logout held", ("logout", {}), "QMVMON finishJobData success", None, True),
            ("a block held", ("submitJobData", {"after": 1}), "QMVMON submitJobData success block 0",
             "PrintService.submitJobData", False),
        ]
        cases = []
        threads = []
        started = time.monotonic()
        for moment, (method, rule), trigger, held, after_end in moments:
            for path in PATHS:
                held_call = self.release_file()
                simulator, queue = self.printer_and_queue(
                    path, f"kill {moment}", held_until_released(method, held_call, times=1, **rule))
                job = self.submit_document(queue, document)
                case = {"name": f"{path} killed, {moment}", "simulator": simulator, "job": job, "trigger": trigger,
                        "held": held, "after_end": after_end, "release": held_call}
                cases.append(case)
                threads.append(threading.Thread(target=self.kill_when_under_way, args=(case,)))
                threads[-1].start()
        for thread in threads:
            thread.join()
        for case in cases:
            with self.subTest(case["name"]):
                job = case["job"]
                self.killed_run(case)
                # cupsd takes a filter killed by a signal for one that ended well: the job is
                # completed or stopped, and the user restarts it.
                self.restart(job)
                records = self.job_records(case["simulator"])
                completed = [r for r in records if r["state"] == COMPLETED]
                self.assertEqual(len(completed), 1, f"{records}\n{self.job_log(job)}")
                audits = self.audit_records(job)
                self.assertEqual(len(audits), 1, audits)
                self.assertEqual(audits[0]["result"], DONE, audits)
                asked = "asking the printer about its job" in self.job_log(job, lines=100000)
                self.assertEqual(asked, case["after_end"], self.job_log(job))
                if case["after_end"]:
                    self.assertEqual(audits[0]["jobInfo"],
                                     "restart of a job the printer had completed, not printed again", audits)
        print(f"kill cases: {time.monotonic() - started:.1f} s", file=sys.stderr)

    def killed_run(self, case):
        """Waits for the case's qmvmon to end by the kill and for cupsd to end the job; a failure of
        the kill is the case's."""
        if "error" in case:
            raise case["error"]
        job = case["job"]
        ended = self.wait_for(lambda: self.qmvmon_end(job), 30, f"qmvmon of job {job} to end")
        self.assertIn("signal 9", ended[0].group(0), self.job_log(job))
        self.wait_job(job)

    def restart(self, job):
        """Restarts the job as the README tells a user to, and waits for it to complete."""
        run("lp", "-i", str(job), "-H", "restart", env=self.env)
        state = self.wait_job(job)
        self.assertTrue(state.startswith("completed"), f"{state}\n{self.job_log(job)}")

    def kill_when_under_way(self, case):
        """Kills the case's qmvmon with SIGKILL once the printer holds its stalled call; any failure is
        kept for the case's checks."""
        try:
            job, simulator = case["job"], case["simulator"]
            started = self.wait_for(lambda: self.watch.first(job, r"Started filter \S+/qmvmon \(PID (\d+)\)"),
                                    e2e.JOB_TIMEOUT, f"qmvmon of job {job} to start")
            self.wait_for(lambda: self.watch.first(job, re.escape(case["trigger"])), e2e.JOB_TIMEOUT,
                          f"'{case['trigger']}' of job {job}")
            if case["held"]:
                self.wait_for(lambda: f"stalling {case['held']}" in simulator.log_path.read_text(errors="replace"),
                              e2e.JOB_TIMEOUT, f"the printer to hold {case['held']} of job {job}")
            os.kill(int(started[0].group(1)), signal.SIGKILL)
        except BaseException as e:  # noqa: B036 - reported by the case's checks
            case["error"] = e
        finally:
            release(case.get("release"))

    def test_usb_jam_ends_at_one_call_deadline_with_one_failure_line(self):
        """A USB printer that stops taking data after the first block, for longer than the call's
        deadline: no cancel; the run ends at the deadline with its audit line, and the stream that
        carries half a frame is not asked again."""
        document = self.document("jam", BLOCKS)
        hold = DEADLINE + 8
        simulator, queue = self.printer_and_queue("usb", "jam", usb_options=f"&holdafter=600000&holdfor={hold}")
        job = self.submit_document(queue, document)
        first = self.wait_for(lambda: self.watch.first(job, "QMVMON submitJobData success block 0"),
                              e2e.JOB_TIMEOUT, f"the first block of job {job}")
        ended = self.wait_for(lambda: self.qmvmon_end(job), 60, f"qmvmon of job {job} to end")
        self.wait_job(job, timeout=hold + 30)
        audit = self.audit_record(job)
        self.assertNotEqual(audit["result"], DONE, audit)
        failures = [line for line in self.log().splitlines() if f"[Job {job}] " in line and " failed" in line
                    and "QMVMON" in line]
        self.assertLessEqual(len(failures), 3, self.job_log(job))
        self.assertFalse([r for r in self.job_records(simulator) if r["state"] == "completed"])
        # The cut block's deadline, and no second one for what follows it.
        self.assertLess(ended[1] - first[1], 1.5 * DEADLINE, self.job_log(job))

    def test_empty_input_is_no_printed_job(self):
        """A filter before qmvmon that fails, or one that has no page to give, leaves it no data: qmvmon
        fails, its audit line does not say the job was printed, and the printer holds nothing."""
        broken = [
            # Typed as PDF by its header; the PDF filter cannot read it.
            ("broken_pdf", b"%PDF-1.4\n" + b"\x00\x17 not a PDF body " * 200 + b"\n"),
            # Typed as PNG by its signature; the image filter cannot decode it.
            ("broken_png", b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\x0dIHDR" + b"\xff" * 400),
        ]
        cases = []
        for name, data in broken:
            document = self.dir / f"{name}.bin"
            document.write_bytes(data)
            for path in ("inband", "usb"):
                simulator, queue = self.printer_and_queue(path, f"empty_{name}")
                cases.append((f"{path} {name}", simulator, self.submit(queue, document)))
        # A page range past the document's one page: the filters before qmvmon succeed with no bytes.
        pdf = self.dir / "one_page.pdf"
        pdf.write_bytes(e2e.minimal_pdf())
        simulator, queue = self.printer_and_queue("tcp", "empty_page_range")
        cases.append(("tcp no page", simulator, self.submit(queue, pdf, "-o", "page-ranges=5")))
        for name, simulator, job in cases:
            with self.subTest(name):
                self.wait_job(job)
                ended = self.wait_for(lambda: self.qmvmon_end(job), 30, f"qmvmon of job {job} to end")
                self.assertEqual(self.captured(job), b"", "the filter before qmvmon gave it data")
                audit = self.audit_record(job)
                self.assertNotEqual(audit["result"], DONE, audit)
                self.assertIn("nothing was printed", audit["jobInfo"])
                self.assertNotEqual(ended[0].group(1), "exited with no errors.", self.job_log(job))
                self.assertFalse(self.job_records(simulator))
                self.assertNotIn("submitJobData", [c["method"] for c in simulator.calls()])


SLOW_FORGET_TAP = """case "$PRINTER" in
*_slow_forget) export LD_PRELOAD={shim} QV_TEST_FORGET_MARK={capture}/forgot-$1 ;;
*_long_deadline) export QMVMON_CALL_DEADLINE={long_deadline} ;;
esac
"""
# The call deadline of the queues named *_long_deadline: the printer is switched off and on again
# well within it, whatever the load, and a test that kills qmvmon while the printer holds its end
# has that long to do it.
LONG_DEADLINE = 8


class KilledRunTest(PrintingThroughCups):
    """qmvmon killed at once (cupsd's kill, a power cut) around its record of the job's end, on each
    path, and the job restarted as the README says; the printer switched off and on at the job's
    end. One cupsd with the sandbox's JobKillDelay; per case a printer-sim and a queue. The queues
    named *_slow_forget run qmvmon with a preloaded unlinkat (QV_SLOW_FORGET) that waits once the
    run's end has removed the job's record; those named *_long_deadline give qmvmon a longer call
    deadline."""

    SANDBOX_OPTIONS = ("--retry-interval", "2")

    document = early_end.EarlyEndTest.document
    printer_and_queue = early_end.EarlyEndTest.printer_and_queue
    submit_document = early_end.EarlyEndTest.submit_document
    job_records = early_end.EarlyEndTest.job_records
    setUp = CancelAtEveryStageTest.setUp
    qmvmon_end = CancelAtEveryStageTest.qmvmon_end
    job_log = CancelAtEveryStageTest.job_log
    wait_for = CancelAtEveryStageTest.wait_for
    kill_when_under_way = CancelAtEveryStageTest.kill_when_under_way
    killed_run = CancelAtEveryStageTest.killed_run
    restart = CancelAtEveryStageTest.restart

    release_file = CancelAtEveryStageTest.release_file

    @classmethod
    def last_filter(cls, conf, qmvmon):
        tap = early_end.EarlyEndTest.last_filter.__func__(cls, conf, qmvmon)
        shim = os.environ.get("QV_SLOW_FORGET", "")
        return tap.replace("export QMVMON_CONF=",
                           SLOW_FORGET_TAP.format(shim=shim, capture=cls.capture, long_deadline=LONG_DEADLINE) + "export QMVMON_CONF=")

    def test_printer_restarted_after_a_kill_while_it_held_the_end_prints_once_and_says_so(self):
        """Killed while the printer holds the job's end, which it then completes; the printer is
        switched off and on (its job table is gone) before the job's restart: the printer no longer
        knows the earlier run, which may have printed, so the restart prints one copy and its audit
        line says a second copy is possible."""
        document = self.document("restarted", BLOCKS)
        cases = []
        killers = []
        for path in PATHS:
            held_end = self.release_file()
            simulator, queue = self.printer_and_queue(path, "restarted printer_long_deadline",
                                                      held_until_released("finishJobData", held_end, times=1))
            cases.append({"name": path, "simulator": simulator, "job": self.submit_document(queue, document),
                          "trigger": f"QMVMON submitJobData success block {BLOCKS - 1}",
                          "held": "PrintService.finishJobData", "release": held_end})
            # Killed as soon as the printer holds the end, while the next job is set up.
            killers.append(threading.Thread(target=self.kill_when_under_way, args=(cases[-1],)))
            killers[-1].start()
        for killer in killers:
            killer.join()
        for case in cases:
            with self.subTest(case["name"]):
                job, simulator = case["job"], case["simulator"]
                self.killed_run(case)
                # The held end is carried out before the printer goes off.
                self.wait_for(lambda: any(r["state"] == COMPLETED for r in self.job_records(simulator)), 30,
                              f"the printer to complete the earlier run of job {job}")
                before = {r["jobID"] for r in self.job_records(simulator)}
                simulator.kill()
                options = list(simulator.options)
                while "--fault" in options:
                    del options[options.index("--fault"):options.index("--fault") + 2]
                simulator.options = tuple(options)
                simulator.start()
                self.restart(job)
                self.assertIn("asking the printer about its job", self.job_log(job, lines=100000))
                printed = [r for r in self.job_records(simulator) if r["jobID"] not in before]
                self.assertEqual([r["state"] for r in printed], [COMPLETED], printed)
                audits = self.audit_records(job)
                self.assertEqual(len(audits), 1, audits)
                self.assertEqual(audits[0]["result"], DONE, audits)
                self.assertIn("the printer no longer knows the earlier run", audits[0]["jobInfo"], audits)
                self.assertIn("a second copy is possible", audits[0]["jobInfo"], audits)

    def test_restart_asks_only_the_printer_that_held_the_earlier_run(self):
        """Killed while the printer holds the job's end, which it completes; then the printer behind
        the queue changes: the queue is pointed at another printer, another printer (another serial
        number, its jobs numbered anew) takes the address, or the printer comes back in COMPAT mode.
        The other printers have completed a job of their own under the earlier run's number. The
        restart prints once at the printer behind the queue, and its audit line says that a second
        copy is possible; never "completed" with nothing printed."""
        document = self.document("moved", BLOCKS)
        other_document = self.document("someone_else", 1)
        cases = []
        killers = []
        for path in NETWORK:
            for change in ("queue to another printer", "another printer at the address", "compat mode"):
                held_end = self.release_file()
                simulator, queue = self.printer_and_queue(path, f"moved {change}_long_deadline",
                                                          held_until_released("finishJobData", held_end, times=1))
                cases.append({"name": f"{path}, {change}", "path": path, "change": change, "queue": queue,
                              "simulator": simulator, "job": self.submit_document(queue, document),
                              "trigger": f"QMVMON submitJobData success block {BLOCKS - 1}",
                              "held": "PrintService.finishJobData", "release": held_end})
                killers.append(threading.Thread(target=self.kill_when_under_way, args=(cases[-1],)))
                killers[-1].start()
        for killer in killers:
            killer.join()
        for number, case in enumerate(cases):
            with self.subTest(case["name"]):
                job, simulator, path, change = case["job"], case["simulator"], case["path"], case["change"]
                self.killed_run(case)
                self.wait_for(lambda: any(r["state"] == COMPLETED for r in self.job_records(simulator)), 30,
                              f"the printer to complete the earlier run of job {job}")
                earlier_ids = {r["jobID"] for r in self.job_records(simulator)}
                version = ("--server-version", "server-1.9.9-1") if path == "tcp" else ()
                if change == "compat mode":
                    behind = simulator
                    simulator.options = (*simulator.options, "--mode", "COMPAT")
                    self.switch_off_and_on(simulator)
                else:
                    if change == "queue to another printer":
                        behind = self.simulator(*version)
                    else:
                        simulator.kill()
                        scenario = self.dir / f"serial-{number}.json"
                        scenario.write_text(json.dumps({"state": {"deviceInfo": {"serialNumber": f"OTHER{number}"}}}))
                        fresh = self.dir / f"fresh-{number}"
                        fresh.mkdir()
                        behind = e2e.Simulator(fresh, simulator.address, *version, "--scenario", str(scenario))
                        self.addCleanup(behind.stop)
                        behind.start()
                    # Someone else's job completes there under the earlier run's number.
                    other_queue = self.queue(f"other_{number}", e2e.socket_uri(behind.address))
                    other_job = self.submit_document(other_queue, other_document)
                    self.assertTrue(self.wait_job(other_job).startswith("completed"), self.job_log(other_job))
                    self.assertEqual({r["jobID"] for r in self.job_records(behind)}, earlier_ids)
                    if change == "queue to another printer":
                        run("lpadmin", "-p", case["queue"], "-v", e2e.socket_uri(behind.address), env=self.env)
                before = set(behind.job_files("prn"))
                self.restart(job)
                printed = [f for f in behind.job_files("prn") if f not in before]
                self.assertEqual(len(printed), 1, f"{printed}\n{self.job_log(job, lines=100000)}")
                if change != "compat mode":
                    self.assertEqual(json.loads(printed[0].with_suffix(".json").read_text())["state"], COMPLETED)
                audits = self.audit_records(job)
                self.assertEqual(len(audits), 1, audits)
                self.assertEqual(audits[0]["result"], DONE, audits)
                self.assertIn("printed again", audits[0]["jobInfo"], audits)
                self.assertIn("a second copy is possible", audits[0]["jobInfo"], audits)

    @staticmethod
    def switch_off_and_on(simulator, *faults):
        """Switches the printer off and on: its sessions and job table are gone, its stored jobs stay;
        it starts with the given faults only."""
        simulator.kill()
        options = list(simulator.options)
        while "--fault" in options:
            del options[options.index("--fault"):options.index("--fault") + 2]
        for fault in faults:
            options += ["--fault", json.dumps(fault)]
        simulator.options = tuple(options)
        simulator.start()

    def test_printer_restarted_before_the_ends_reply_prints_once_or_says_so(self):
        """The printer completes the job's end and is switched off and on before its reply reaches
        qmvmon, which asks it then for the job's state: the restarted printer knows neither the
        session nor the job, which says nothing of it. The run's outcome is unknown and the job's
        restart asks the printer: it prints one more copy at most, and says so when it does."""
        document = self.document("restarted_at_the_end", BLOCKS)
        cases = []
        for path in PATHS:
            # The reply's first byte would come after 60 s: the printer goes off first.
            simulator, queue = self.printer_and_queue(
                path, "end reply_long_deadline", {"method": "finishJobData", "action": "trickle", "seconds": 60})
            cases.append({"name": path, "simulator": simulator, "job": self.submit_document(queue, document)})
        for case in cases:
            simulator = case["simulator"]
            # The printer has completed the job: its reply is on its way.
            self.wait_for(lambda: any(r["state"] == COMPLETED for r in self.job_records(simulator)),
                          e2e.JOB_TIMEOUT, f"the printer to complete job {case['job']}")
            case["before"] = {r["jobID"] for r in self.job_records(simulator)}
            self.switch_off_and_on(simulator)
        for case in cases:
            with self.subTest(case["name"]):
                job, simulator = case["job"], case["simulator"]
                self.wait_for(lambda: self.qmvmon_end(job), 30, f"qmvmon of job {job} to end")
                # A USB backend that lost the printer fails too, and cupsd sends the job again by
                # itself (the sandbox's error policy); otherwise the user restarts it.
                if not self.wait_job(job).startswith("completed"):
                    self.restart(job)
                printed = [r for r in self.job_records(simulator) if r["jobID"] not in case["before"]]
                self.assertLessEqual(len(printed), 1, printed)
                self.assertEqual({r["state"] for r in printed}, {COMPLETED} if printed else set(), printed)
                audits = self.audit_records(job)
                self.assertEqual(len(audits), 2, audits)
                self.assertEqual(audits[1]["result"], DONE, audits)
                if printed:
                    self.assertIn("a second copy is possible", audits[1]["jobInfo"], audits)
                # The first run neither failed the job as unprinted nor said it printed.
                self.assertNotEqual(audits[0]["result"], DONE, audits)
                self.assertIn("the job's outcome at the printer is unknown", audits[0]["jobInfo"], audits)

    def test_a_doubt_outlives_a_second_kill(self):
        """Killed while the printer holds the job's end, which it completes; switched off and on; the
        restart prints again, saying a second copy is possible, and is killed the same way before its
        audit line. The next restart finds that run completed and prints nothing, and its audit line
        tells the doubt that no audit line told."""
        document = self.document("killed_twice", BLOCKS)
        cases = []
        for path in NETWORK:
            # Each run's end is held until that run is killed.
            held_ends = [self.release_file(), self.release_file()]
            simulator, queue = self.printer_and_queue(path, "killed twice_long_deadline",
                                                      held_until_released("finishJobData", held_ends[0], times=1))
            cases.append({"name": path, "simulator": simulator, "job": self.submit_document(queue, document),
                          "releases": held_ends})
        for run_number in (1, 2):
            killers = [threading.Thread(target=self.kill_run_holding_its_end, args=(case, run_number))
                       for case in cases]
            for killer in killers:
                killer.start()
            for killer in killers:
                killer.join()
            for case in cases:
                with self.subTest(f"{case['name']}, run {run_number}"):
                    if "error" in case:
                        raise case.pop("error")
                    job, simulator = case["job"], case["simulator"]
                    ended = self.wait_for(lambda: self.qmvmon_ends(job)[run_number - 1:], 30,
                                          f"run {run_number} of job {job} to end")
                    self.assertIn("signal 9", ended[0][0].group(0), self.job_log(job))
                    self.wait_job(job)
                    self.wait_for(
                        lambda: sum(r["state"] == COMPLETED for r in self.job_records(simulator)) >= run_number,
                        30, f"the printer to complete run {run_number} of job {job}")
                    if run_number == 1:
                        self.switch_off_and_on(
                            simulator, held_until_released("finishJobData", case["releases"][1], times=1))
                    # The restart as the README tells a user to; the second one is killed as well.
                    run("lp", "-i", str(job), "-H", "restart", env=self.env)
        for case in cases:
            with self.subTest(case["name"]):
                job, simulator = case["job"], case["simulator"]
                state = self.wait_job(job)
                self.assertTrue(state.startswith("completed"), f"{state}\n{self.job_log(job)}")
                records = self.job_records(simulator)
                self.assertEqual([r["state"] for r in records], [COMPLETED, COMPLETED], records)
                audits = self.audit_records(job)
                self.assertEqual(len(audits), 1, audits)
                self.assertEqual(audits[0]["result"], DONE, audits)
                self.assertIn("not printed again", audits[0]["jobInfo"], audits)
                self.assertIn("a second copy is possible", audits[0]["jobInfo"], audits)

    def qmvmon_ends(self, job):
        return self.watch.all(job, r"\] PID \d+ \(\S+/qmvmon\) (.*)")

    def kill_run_holding_its_end(self, case, run_number):
        """Kills the job's run_number-th qmvmon with SIGKILL once the printer holds its end; any
        failure is kept for the case's checks."""
        try:
            job, simulator = case["job"], case["simulator"]
            starts = self.wait_for(
                lambda: self.watch.all(job, r"Started filter \S+/qmvmon \(PID (\d+)\)")[run_number - 1:],
                e2e.JOB_TIMEOUT, f"run {run_number} of job {job} to start")
            self.wait_for(
                lambda: simulator.log_path.read_text(errors="replace").count("stalling PrintService.finishJobData")
                >= run_number, e2e.JOB_TIMEOUT, f"the printer to hold the end of run {run_number} of job {job}")
            os.kill(int(starts[0][0].group(1)), signal.SIGKILL)
        except BaseException as e:  # noqa: B036 - reported by the case's checks
            case["error"] = e
        finally:
            release(case["releases"][run_number - 1])

    def test_kill_right_after_the_record_is_removed_leaves_the_audit_line(self):
        """Killed once the run's end has removed the job's record: the audit line is in cupsd's log
        already, or else the restart finds the printer's copy and prints nothing more."""
        if not os.environ.get("QV_SLOW_FORGET"):
            self.skipTest("QV_SLOW_FORGET names no preload")
        document = self.document("forgotten", BLOCKS)
        cases = []
        for path in PATHS:
            simulator, queue = self.printer_and_queue(path, "slow forget")
            cases.append({"name": path, "simulator": simulator, "job": self.submit_document(queue, document)})
        for case in cases:
            job = case["job"]
            started = self.wait_for(lambda: self.watch.first(job, r"Started filter \S+/qmvmon \(PID (\d+)\)"),
                                    e2e.JOB_TIMEOUT, f"qmvmon of job {job} to start")
            mark = self.capture / f"forgot-{job}"
            self.wait_for(mark.exists, e2e.JOB_TIMEOUT, f"job {job} to remove its record")
            os.kill(int(started[0].group(1)), signal.SIGKILL)
        for case in cases:
            with self.subTest(case["name"]):
                job, simulator = case["job"], case["simulator"]
                self.killed_run(case)
                self.assertEqual([r["state"] for r in self.job_records(simulator)], [COMPLETED])
                audits = self.audit_records(job)
                if audits:
                    self.assertEqual([a["result"] for a in audits], [DONE], audits)
                    continue
                self.restart(job)
                records = self.job_records(simulator)
                self.assertEqual([r["state"] for r in records], [COMPLETED], f"{records}\n{self.job_log(job)}")


if __name__ == "__main__":
    e2e.main()
