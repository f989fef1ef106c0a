#!/usr/bin/python3
"""An end-to-end test that a signal ends leaves nothing it started: a Ctrl-C (SIGINT to its process
group, as a terminal sends it) while qmvmon prints a job, its output into a pipe whose reader the
Ctrl-C ended first (as ctest), and while its sandbox starts; a TERM to the test process alone while
its sandbox starts. Afterwards no cupsd of its sandbox, no filter or backend of its jobs, no
printer-sim and no process of its group runs, its temporary folder is gone, and the test died of the
signal. A signal while a class's cleanup runs has that cleanup run again to its end.
"""
import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "cups"))
sys.path.insert(0, str(REPO / "tests" / "support"))
from loopback import start_child, stop_child  # noqa: E402
from signal_cleanup import processes, unittest_main  # noqa: E402

ARGS = None
# The test that the signal cuts: its job's qmvmon waits in the middle of the job until the test has
# restarted the printer, long enough to be seen.
CUT_TEST = "PrinterRestartTest.test_in_band_job_cut_by_a_printer_restart_is_sent_again_after_the_retry_interval"
MOMENT_TIMEOUT = 180
END_TIMEOUT = 120


def process_table():
    """Every process but zombies: pid -> (parent pid, process group, arguments)."""
    table = {}
    for pid, (state, parent, group) in processes().items():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")[:-1]
        except OSError:
            continue
        if state != "Z":
            table[pid] = (parent, group, [argument.decode(errors="replace") for argument in arguments])
    return table


def environment_names(pid, text):
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return text.encode() in environ.read().split(b"\0")
    except OSError:
        return False


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def argument_after(arguments, name):
    if name in arguments[:-1]:
        return arguments[arguments.index(name) + 1]
    return None


class InterruptedEndToEndTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="qv-e2e-interrupt-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def start_test(self, piped):
        """The end-to-end test as a child in a process group of its own, as a terminal runs a command;
        its output into a file, or into a pipe when PIPED (what it writes until the signal fits)."""
        self.output = self.work / "output"
        with open(self.output, "wb") as output:
            test = start_child([sys.executable, REPO / "tests" / "e2e" / "test_secure_printing.py",
                                "--qmvmon", ARGS.qmvmon, "--printer-sim", ARGS.printer_sim,
                                "--usb-backend", ARGS.usb_backend, CUT_TEST],
                               stdout=subprocess.PIPE if piped else output, stderr=subprocess.STDOUT,
                               start_new_session=True)
        test.folder = None
        self.addCleanup(self.end_what_is_left, test)
        return test

    def end_what_is_left(self, test):
        """What a failure left of the test (its group, its sandbox's processes, its folder) ends with
        this test: a TERM first, on which the test undoes what it started."""
        stop_child(test)
        try:
            os.killpg(test.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if test.folder:
            for pid in self.left_over(test, test.folder):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            shutil.rmtree(test.folder, ignore_errors=True)

    def wait_for(self, test, moment, what):
        """What moment() returns once it is true; fails when the test ends first."""
        deadline = time.monotonic() + MOMENT_TIMEOUT
        while time.monotonic() < deadline:
            found = moment(process_table())
            if found:
                test.folder = found
                return found
            if test.poll() is not None:
                self.fail(f"the test ended (status {test.returncode}) before {what}:\n{self.child_output()}")
            time.sleep(0.05)
        self.fail(f"no {what} within {MOMENT_TIMEOUT} s:\n{self.child_output()}")

    def child_output(self):
        return self.output.read_text(errors="replace")

    def children(self, table, parent):
        return {pid: arguments for pid, (ppid, _, arguments) in table.items() if ppid == parent}

    def during_a_job(self, test):
        """The test's folder, once qmvmon prints a job of its cupsd and printer-sim runs."""
        def moment(table):
            for pid, arguments in self.children(table, test.pid).items():
                output = argument_after(arguments, "--output")
                if arguments[:1] == [str(ARGS.printer_sim)] and output:
                    folder = pathlib.Path(output).parent
                    conf = f"CUPS_SERVERROOT={folder}/cups/conf"
                    if any(executable(job).endswith("/qmvmon") and environment_names(job, conf) for job in table):
                        return folder
            return None
        return self.wait_for(test, moment, "qmvmon printing a job")

    def during_the_start(self, test):
        """The test's folder, once the start of its sandbox has begun cupsd."""
        def moment(table):
            for arguments in self.children(table, test.pid).values():
                sandbox = argument_after(arguments, "start")
                if sandbox and any(argument_after(other, "-c") == f"{sandbox}/conf/cupsd.conf"
                                   for _, _, other in table.values()):
                    return pathlib.Path(sandbox).parent
            return None
        return self.wait_for(test, moment, "cupsd begun by the sandbox's start")

    def left_over(self, test, folder):
        """What of the test still runs: its group, its sandbox's cupsd, its jobs' programs, printers."""
        conf = f"{folder}/cups/conf"
        return {pid: arguments for pid, (_, group, arguments) in process_table().items()
                if group == test.pid or argument_after(arguments, "-c") == f"{conf}/cupsd.conf"
                or environment_names(pid, f"CUPS_SERVERROOT={conf}")
                or argument_after(arguments, "--output") and argument_after(arguments, "--output").startswith(f"{folder}/")}

    def test_a_signal_leaves_nothing_of_the_test(self):
        def ctrl_c(test):
            os.killpg(test.pid, signal.SIGINT)

        def kill(test):
            test.send_signal(signal.SIGTERM)

        cases = [
            ("Ctrl-C while qmvmon prints, output to a pipe", signal.SIGINT, self.during_a_job, ctrl_c, True),
            ("Ctrl-C while its sandbox starts", signal.SIGINT, self.during_the_start, ctrl_c, False),
            ("TERM to the test alone while its sandbox starts", signal.SIGTERM, self.during_the_start, kill, False),
        ]
        for name, number, moment, send, piped in cases:
            with self.subTest(name):
                test = self.start_test(piped)
                folder = moment(test)
                if piped:
                    # ctest, which reads a test's output, dies of a Ctrl-C first.
                    test.stdout.close()
                send(test)
                try:
                    status = test.wait(timeout=END_TIMEOUT)
                except Exception:
                    self.fail(f"the test did not end within {END_TIMEOUT} s of {number.name}:\n{self.child_output()}")
                # What ends the moment the test does (a killed filter) is given a moment to go.
                deadline = time.monotonic() + 10
                while (left := self.left_over(test, folder)) and time.monotonic() < deadline:
                    time.sleep(0.1)
                report = f"\n{self.child_output()}"
                self.assertEqual(left, {}, report)
                self.assertFalse(folder.exists(), f"{folder} is left{report}")
                self.assertEqual(status, -number, report)


CUT_CLEANUP_TEST = """import pathlib, sys, time, unittest
sys.path.insert(0, {support!r})
from signal_cleanup import unittest_main

FOLDER = pathlib.Path({folder!r})


def stop():
    # As a stop of a sandbox: cut the first time, it is run again and then ends.
    began = (FOLDER / "stop began").exists()
    (FOLDER / "stop began").touch()
    if not began:
        time.sleep(600)
    (FOLDER / "stopped").touch()


class CutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.addClassCleanup((FOLDER / "removed").touch)
        cls.addClassCleanup(stop)

    def test_passes(self):
        pass


unittest_main(sys.argv[:1])
"""


class CutCleanupTest(unittest.TestCase):
    """A signal that comes while a class's cleanup runs (the stop of its cupsd, as the tests end)
    runs that cleanup again to its end, and the ones after it."""

    def test_a_cleanup_cut_by_a_signal_runs_again(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="qv-cut-cleanup-"))
        self.addCleanup(shutil.rmtree, folder)
        (folder / "test.py").write_text(CUT_CLEANUP_TEST.format(support=str(REPO / "tests" / "support"),
                                                                folder=str(folder)))
        test = start_child([sys.executable, folder / "test.py"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.addCleanup(stop_child, test)
        deadline = time.monotonic() + MOMENT_TIMEOUT
        while not (folder / "stop began").exists():
            self.assertIsNone(test.poll(), "the test ended before its class's cleanup began")
            self.assertLess(time.monotonic(), deadline, "the class's cleanup did not begin")
            time.sleep(0.05)
        test.send_signal(signal.SIGTERM)
        self.assertEqual(test.wait(timeout=END_TIMEOUT), -signal.SIGTERM)
        self.assertTrue((folder / "stopped").exists(), "the cut cleanup was not run again")
        self.assertTrue((folder / "removed").exists(), "the cleanup after the cut one did not run")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmvmon", required=True)
    parser.add_argument("--printer-sim", required=True)
    parser.add_argument("--usb-backend", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest_main([sys.argv[0], *rest])
