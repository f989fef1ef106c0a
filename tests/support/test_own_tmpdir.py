#!/usr/bin/python3
"""The runner that gives each test a TMPDIR of its own (own_tmpdir.py), run on small stand-in tests.

A stand-in is a Python program that reports the TMPDIR it got, writes what it is told there, and
exits, dies of a signal or waits to be signalled.
"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

RUNNER = pathlib.Path(__file__).resolve().parent / "own_tmpdir.py"
DEADLINE = 30

# The stand-in test: argv[1] is a file for its TMPDIR and environment, argv[2] what to leave ("-"
# removes the TMPDIR itself), argv[3] how to end ("exit N", "signal N", "sleep S" then exit 0, or
# "wait").
STAND_IN = r"""
import os, signal, sys, time
report, leave, end = sys.argv[1], sys.argv[2], sys.argv[3]
folder = os.environ["TMPDIR"]
with open(report + ".part", "w") as out:
    out.write("\n".join([folder, os.environ.get("QV_TEST_LOCK_DIR", ""), str(sorted(os.listdir(folder))),
                         os.environ.get("XDG_RUNTIME_DIR", ""),
                         oct(os.stat(os.environ.get("XDG_RUNTIME_DIR", "/")).st_mode & 0o777)]))
os.rename(report + ".part", report)
for name in filter(None, leave.split(",")):
    if name == "-":
        os.rmdir(folder)
    elif name.endswith("/"):
        os.mkdir(os.path.join(folder, name))
        open(os.path.join(folder, name, "inside"), "w").close()
        os.chmod(os.path.join(folder, name), 0)
    else:
        open(os.path.join(folder, name), "w").close()
how, _, number = end.partition(" ")
if how == "exit":
    sys.exit(int(number))
if how == "signal":
    signal.signal(int(number), signal.SIG_DFL)
    os.kill(os.getpid(), int(number))
if how == "sleep":
    time.sleep(float(number))
    sys.exit(0)
time.sleep(DEADLINE)
""".replace("DEADLINE", str(DEADLINE))


class OwnTmpdirTest(unittest.TestCase):
    def setUp(self):
        self.base = pathlib.Path(tempfile.mkdtemp(prefix="own-tmpdir-base-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.base)])
        self.report = self.base.parent / (self.base.name + ".report")
        self.addCleanup(lambda: self.report.unlink(missing_ok=True))

    def start(self, leave="", end="exit 0", environment=None, **popen):
        env = dict(os.environ, TMPDIR=str(self.base))
        env.pop("QV_TEST_LOCK_DIR", None)
        env.pop("XDG_RUNTIME_DIR", None)
        env.update(environment or {})
        command = [sys.executable, "-I", "-S", str(RUNNER), sys.executable, "-c", STAND_IN, str(self.report),
                   leave, end]
        runner = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, text=True, **popen)
        self.addCleanup(self.end, runner)
        return runner

    @staticmethod
    def end(runner):
        """Kills what still runs of a runner that failed its test (its pid is its own until it is reaped)."""
        if runner.poll() is None:
            if runner.pid == os.getpgid(runner.pid):
                os.killpg(runner.pid, signal.SIGKILL)
            runner.kill()
            runner.wait()

    def run_stand_in(self, leave="", end="exit 0", environment=None):
        runner = self.start(leave, end, environment)
        _, errors = runner.communicate(timeout=DEADLINE)
        return runner.returncode, errors

    def seen(self):
        """The stand-in's TMPDIR, QV_TEST_LOCK_DIR and what its TMPDIR held when it started."""
        return self.report.read_text().split("\n")

    def wait_for_report(self):
        until = time.monotonic() + DEADLINE
        while not self.report.exists():
            self.assertLess(time.monotonic(), until, "the stand-in never started")
            time.sleep(0.02)

    def test_each_run_gets_an_empty_folder_of_its_own_in_tmpdir_which_goes_with_it(self):
        folders = set()
        for _ in range(2):
            self.report.unlink(missing_ok=True)
            code, errors = self.run_stand_in()
            self.assertEqual((code, errors), (0, ""))
            folder, locks, entries, runtime, mode = self.seen()
            self.assertEqual(pathlib.Path(folder).parent.parent, self.base)
            self.assertEqual(entries, "[]")
            # Qt's folder for sockets and the like, without a login session: its own too.
            self.assertEqual(pathlib.Path(runtime).parent, pathlib.Path(folder).parent)
            self.assertEqual(mode, "0o700")
            # The folder of the run above: the shared locks of tests side by side.
            self.assertEqual(locks, str(self.base))
            folders.add(folder)
        self.assertEqual(len(folders), 2)
        self.assertEqual(list(self.base.iterdir()), [])

    def test_a_test_that_runs_tests_keeps_the_shared_lock_folder_and_a_session_its_runtime_folder(self):
        code, _ = self.run_stand_in(environment={"QV_TEST_LOCK_DIR": "/run/outer", "XDG_RUNTIME_DIR": "/run"})
        self.assertEqual(code, 0)
        self.assertEqual(self.seen()[1], "/run/outer")
        self.assertEqual(self.seen()[3], "/run")

    def test_what_a_test_leaves_is_named_and_removed_and_fails_a_passing_test(self):
        cases = [
            # leave, end, the runner's exit status
            ("ticket.xml,closed/", "exit 0", 1),
            ("ticket.xml", "exit 3", 3),
            ("", "exit 3", 3),
            ("-", "exit 0", 1),
        ]
        for leave, end, expected in cases:
            with self.subTest(leave=leave, end=end):
                self.report.unlink(missing_ok=True)
                code, errors = self.run_stand_in(leave, end)
                self.assertEqual(code, expected, errors)
                if leave == "-":
                    self.assertIn("/tmp itself (No such file or directory)\n", errors)
                elif leave:
                    names = ", ".join(sorted(leave.split(",")))
                    self.assertIn(f"the test left in its TMPDIR: {names}\n", errors)
                else:
                    self.assertEqual(errors, "")
                self.assertEqual(list(self.base.iterdir()), [])

    def test_a_test_that_dies_of_a_signal_ends_the_runner_by_the_same(self):
        code, _ = self.run_stand_in("core", f"signal {int(signal.SIGABRT)}")
        self.assertEqual(code, -signal.SIGABRT)
        self.assertEqual(list(self.base.iterdir()), [])

    def test_a_signal_reaches_the_test_and_ends_the_runner_once_its_folder_is_gone(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for group in (True, False):
                with self.subTest(signal=number.name, group=group):
                    self.report.unlink(missing_ok=True)
                    # A group of its own, as the test command starts ctest.
                    runner = self.start("left", "wait", process_group=0)
                    self.wait_for_report()
                    if group:
                        os.killpg(runner.pid, number)
                    else:
                        os.kill(runner.pid, number)
                    runner.communicate(timeout=DEADLINE)
                    self.assertEqual(runner.returncode, -number)
                    self.assertEqual(list(self.base.iterdir()), [])

    def test_a_signal_ignored_by_the_runners_caller_is_ignored_by_the_test_too(self):
        runner = self.start("", "sleep 1", process_group=0,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        self.wait_for_report()
        os.killpg(runner.pid, signal.SIGINT)
        runner.communicate(timeout=DEADLINE)
        self.assertEqual(runner.returncode, 0)
        self.assertEqual(list(self.base.iterdir()), [])

    def test_a_signal_as_the_runner_starts_leaves_nothing(self):
        runner = self.start("", "wait", process_group=0)
        runner.send_signal(signal.SIGTERM)
        runner.communicate(timeout=DEADLINE)
        self.assertEqual(runner.returncode, -signal.SIGTERM)
        self.assertEqual(list(self.base.iterdir()), [])

    def test_a_program_that_cannot_start_fails_and_leaves_nothing(self):
        env = dict(os.environ, TMPDIR=str(self.base))
        run = subprocess.run([sys.executable, str(RUNNER), str(self.base / "no-such-program")], env=env,
                             capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(run.returncode, 127)
        self.assertIn("cannot start", run.stderr)
        self.assertEqual(list(self.base.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
