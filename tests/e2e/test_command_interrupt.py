#!/usr/bin/python3
"""The test command (scripts/test.sh) ended by a Ctrl-C (SIGINT to its process group, as a terminal
sends it), or by a TERM or a HUP to it alone, while its tests run and a sanitizer build runs behind
them: it dies of the signal, and nothing it started runs any more.

The command runs on a copy of the scripts beside stand-ins: cmake only runs the build behind the
tests (a long sleep), the packages are taken as installed, and the plain build's folder holds one
test, itself a Python test with a server as a private cupsd is started (in the background of a
script: SIGINT ignored) that it stops in its cleanup. Each process of the run carries a mark in its
environment, by which what is left is found.
"""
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
sys.path.insert(0, str(REPO / "tests" / "support"))
from signal_cleanup import processes, unittest_main  # noqa: E402

MARK = "QV_TEST_COMMAND_RUN"
MOMENT_TIMEOUT = 60
END_TIMEOUT = 180

CMAKE = """#!/bin/bash
# Configures and builds nothing; the build behind the tests runs until it is ended.
if [ "$1" = --build ] && [ "$2" = {behind} ]; then
    echo $$ >{behind}/building
    exec sleep 600
fi
"""

STAND_IN_TEST = """import os, pathlib, shutil, signal, subprocess, sys, time, unittest
sys.path.insert(0, {support!r})
from signal_cleanup import unittest_main

FOLDER = pathlib.Path({folder!r})


class StandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = FOLDER / "work"
        cls.work.mkdir()
        cls.addClassCleanup(shutil.rmtree, cls.work)
        server = subprocess.run(["bash", "-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!"],
                                capture_output=True, text=True, check=True)
        cls.addClassCleanup(os.kill, int(server.stdout), signal.SIGTERM)

    def test_runs_until_ended(self):
        (FOLDER / "testing").write_text(str(os.getpid()))
        time.sleep(600)


unittest_main(sys.argv[:1])
"""


def marked(run):
    """The processes but zombies whose environment carries the mark of RUN: pid -> arguments."""
    found = {}
    for pid, (state, _, _) in processes().items():
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                names = environ.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")[:-1]
        except OSError:
            continue
        if state != "Z" and f"{MARK}={run}".encode() in names:
            found[pid] = [argument.decode(errors="replace") for argument in arguments]
    return found


class TestCommandInterruptTest(unittest.TestCase):
    def setUp(self):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="qv-test-command-"))
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.addCleanup(self.end_what_is_left)
        scripts = self.top / "repo" / "scripts"
        shutil.copytree(REPO / "scripts", scripts)
        (scripts / "install-deps.sh").write_text("exit 0\n")
        self.behind = self.top / "asan"
        self.behind.mkdir()
        programs = self.top / "programs"
        programs.mkdir()
        (programs / "cmake").write_text(CMAKE.replace("{behind}", str(self.behind)))
        (programs / "cmake").chmod(0o755)
        project = self.top / "project"
        project.mkdir()
        (project / "test.py").write_text(STAND_IN_TEST.format(support=str(REPO / "tests" / "support"),
                                                             folder=str(self.top)))
        (project / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.16)\nproject(standin NONE)\nenable_testing()\n"
            f"add_test(NAME standin COMMAND {sys.executable} {project / 'test.py'})\n")
        subprocess.run(["cmake", "-S", project, "-B", self.top / "build"], check=True, capture_output=True)

    def end_what_is_left(self):
        for pid in marked(self.top):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def start_run(self, piped):
        """The command, in a process group of its own as a terminal runs a command; its output into a
        file, or into a pipe (as into tee) when PIPED."""
        self.output = self.top / "output"
        environment = dict(os.environ, PATH=f"{self.top / 'programs'}:{os.environ['PATH']}",
                           QV_BUILD_DIR=str(self.top / "build"), QV_ASAN_BUILD_DIR=str(self.behind),
                           QV_TSAN_BUILD_DIR=str(self.top / "tsan"), **{MARK: str(self.top)})
        # The run it starts has a build behind its tests, whatever the run around this test was told.
        environment["QV_SANITIZER_STAGES"] = "1"
        with open(self.output, "wb") as output:
            return subprocess.Popen(["bash", self.top / "repo" / "scripts" / "test.sh"], env=environment,
                                    stdout=subprocess.PIPE if piped else output, stderr=subprocess.STDOUT,
                                    start_new_session=True)

    def wait_until_testing(self, run):
        deadline = time.monotonic() + MOMENT_TIMEOUT
        while not ((self.top / "testing").exists() and (self.behind / "building").exists()):
            if run.poll() is not None or time.monotonic() > deadline:
                self.fail(f"the stand-in test and the build behind it did not both run:\n{self.run_output()}")
            time.sleep(0.05)

    def run_output(self):
        return self.output.read_text(errors="replace")

    def signal_the_run(self, number, send, piped=False):
        """Runs the command, sends it the signal with SEND once its test and the build behind it run
        (after the reader of its output went, when PIPED), and checks that it ended and left nothing."""
        (self.top / "testing").unlink(missing_ok=True)
        (self.behind / "building").unlink(missing_ok=True)
        shutil.rmtree(self.top / "work", ignore_errors=True)
        run = self.start_run(piped)
        # Its banners until then fit in the pipe.
        self.wait_until_testing(run)
        if piped:
            run.stdout.close()
        send(run)
        try:
            status = run.wait(timeout=END_TIMEOUT)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
            self.fail(f"the test command did not end within {END_TIMEOUT} s:\n{self.run_output()}")
        # What ends as the command ends (a test dying of its signal) is given a moment to go.
        deadline = time.monotonic() + 10
        while (left := marked(self.top)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(left, {}, self.run_output())
        self.assertFalse((self.top / "work").exists(), f"the stand-in test's folder is left\n{self.run_output()}")
        self.assertEqual(status, -number, self.run_output())

    def test_a_signal_ends_the_run_and_all_it_started(self):
        def ctrl_c(run):
            os.killpg(run.pid, signal.SIGINT)

        def to_the_command(number):
            return lambda run: run.send_signal(number)

        for name, number, send in [("Ctrl-C", signal.SIGINT, ctrl_c),
                                   ("TERM to the command alone", signal.SIGTERM, to_the_command(signal.SIGTERM)),
                                   ("HUP to the command alone", signal.SIGHUP, to_the_command(signal.SIGHUP))]:
            with self.subTest(name):
                try:
                    self.signal_the_run(number, send)
                finally:
                    self.end_what_is_left()
        with self.subTest("TERM, its output's reader gone"):
            try:
                self.signal_the_run(signal.SIGTERM, to_the_command(signal.SIGTERM), piped=True)
            finally:
                self.end_what_is_left()


if __name__ == "__main__":
    unittest_main(sys.argv)
