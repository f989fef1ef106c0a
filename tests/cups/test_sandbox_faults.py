#!/usr/bin/python3
"""The sandbox's start and stop signalled and killed at spread moments, several at once, and on a
full disk: each ends as its exit status says and leaves nothing the next command cannot undo.

Each start has its own folder and a free loopback port; every test ends what a fault left.
"""
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from signal_cleanup import unittest_main  # noqa: E402
from test_cups_sandbox import (ENDING_LPSTAT, SANDBOX, SANDBOX_TIMEOUT, SandboxProcessCase,  # noqa: E402
                               cupsd_processes, default_signals, process_runs, sandbox, write_program)

# Stands in for lpstat: asks the real one and passes its answer on; once that says the scheduler
# runs, tells the test so, which signals the start just after.
ANSWERED_LPSTAT = """#!/bin/sh
said=$(/usr/bin/lpstat "$@")
echo "$said"
[ "$said" = "scheduler is running" ] && : >"$QV_TEST_ASKED"
exit 0
"""

def held_calls(milliseconds, *calls, when="exit"):
    """A prefix that runs a command with each of the system CALLS held MILLISECONDS before it returns
    (or, WHEN "enter", before it acts), which spreads the moments between them; None where strace
    cannot trace here."""
    if shutil.which("strace") is None or subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"],
                                                        capture_output=True).returncode != 0:
        return None
    return ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", f"trace={','.join(calls)}",
            "-e", f"inject={','.join(calls)}:delay_{when}={milliseconds * 1000}"]


def ended_of(result, number):
    """Whether a command ended of signal NUMBER, as its caller sees it (or with 128 + its number)."""
    return result in (-number, 128 + number)


class SandboxFaultTest(SandboxProcessCase):
    @staticmethod
    def reached(pid, moment):
        """Whether PID runs Python ("python"), or Python catches SIGINT (any other moment)."""
        try:
            if moment == "python":
                return b"cups_sandbox.py" in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
            caught = re.search(r"(?m)^SigCgt:\s*([0-9a-f]+)$", pathlib.Path(f"/proc/{pid}/status").read_text())
            return bool(int(caught.group(1), 16) & 1 << signal.SIGINT - 1)
        except OSError:
            return True

    def start(self, folder, *arguments, programs=None, asked=None, traced=(), **variables):
        path = f"{programs}:{os.environ['PATH']}" if programs else os.environ["PATH"]
        started = subprocess.Popen([*traced, "bash", str(SANDBOX), "start", str(folder), *arguments],
                                   env=dict(os.environ, PATH=path, QV_TEST_ASKED=str(asked or ""), **variables),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True, preexec_fn=default_signals)
        self.addCleanup(lambda: started.poll() is None and (started.kill(), started.communicate()))
        return started

    def assert_ends_as_it_says(self, start, number, folder, top):
        """The start exited 0 and its cupsd runs (it is stopped here), or it died of NUMBER and left
        nothing: no cupsd, and TOP as it was before it (empty)."""
        _, said = start.communicate(timeout=SANDBOX_TIMEOUT)
        self.assertNotIn("Traceback", said)
        self.assertNotIn("Fatal Python error", said)
        if start.returncode == 0:
            pid = int((folder / "cupsd.pid").read_text())
            self.assertEqual(cupsd_processes(folder), [pid], f"the start said it started:\n{said}")
            sandbox("stop", str(folder))
            shutil.rmtree(folder)
        else:
            self.assertTrue(ended_of(start.returncode, number), f"{start.returncode}: {said}")
            self.assertEqual(cupsd_processes(folder), [], said)
        self.assertEqual(list(top.iterdir()), [], said)
        return start.returncode

    def test_a_start_signalled_just_after_its_cupsd_answered_ends_as_its_exit_status_says(self):
        # The signal goes to the start alone (its cupsd would take a TERM of the group for its own),
        # at moments spread over the time the start takes from the answer to its end.
        programs = self.top / "answered"
        programs.mkdir()
        write_program(programs, "lpstat", ANSWERED_LPSTAT)
        rows = [(signal.SIGTERM, 0), (signal.SIGINT, 0.002), (signal.SIGHUP, 0.005), (signal.SIGTERM, 0.01),
                (signal.SIGINT, 0.02), (signal.SIGTERM, 0.035), (signal.SIGHUP, 0.05)]
        for round, (number, delay) in enumerate(rows):
            with self.subTest(signal=number.name, delay=delay):
                top = self.top / f"answered-{round}"
                top.mkdir()
                folder, asked = top / "sandbox", self.top / f"answered-{round}-asked"
                self.end_leftovers(folder)
                start = self.start(folder, programs=programs, asked=asked)
                self.wait_for(start, asked)
                time.sleep(delay)
                os.kill(start.pid, number)
                self.assert_ends_as_it_says(start, number, folder, top)

    def test_a_start_killed_while_it_makes_its_folder_leaves_what_the_next_command_undoes(self):
        # Each folder made and each file renamed is held 60 ms: the kill comes while the start makes
        # its new folder's path and writes its record, at moments spread from the first folder made;
        # the next start or stop undoes what it made.
        traced = held_calls(60, "mkdir", "mkdirat", "rename", "renameat", "renameat2")
        if traced is None:
            self.skipTest("no strace that can trace here")
        for round, (delay, then) in enumerate([(0.03, "stop"), (0.09, "stop"), (0.15, "start"), (0.21, "stop"),
                                               (0.27, "stop"), (0.33, "start"), (0.45, "stop")]):
            with self.subTest(delay=delay, then=then):
                top = self.top / f"killed-{round}"
                top.mkdir()
                folder = top / "p" / "q"
                self.end_leftovers(folder)
                start = self.start(folder, traced=traced)
                deadline = time.monotonic() + SANDBOX_TIMEOUT
                while not any(top.iterdir()) and start.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "the start made nothing")
                time.sleep(delay)
                os.killpg(start.pid, signal.SIGKILL)
                start.communicate(timeout=SANDBOX_TIMEOUT)
                after = sandbox(then, str(folder), check=False)
                self.assertEqual(after.returncode, 0, after.stderr)
                if then == "start":
                    self.assertEqual(cupsd_processes(folder), [int((folder / "cupsd.pid").read_text())])
                    sandbox("stop", str(folder))
                    shutil.rmtree(top / "p")
                self.assertEqual(list(top.iterdir()), [], after.stderr)
                self.assertEqual(cupsd_processes(folder), [])

    def test_starts_of_one_new_folder_at_once_that_all_fail_leave_nothing(self):
        # Its port held by another program, every start fails: refused while another is under way, or
        # failed on the port and undone. A first start removes each parent folder a second late; more
        # begin at once as soon as it has removed the folder itself, and its parents are still there.
        traced = held_calls(1000, "rmdir", when="enter")
        if traced is None:
            self.skipTest("no strace that can trace here")
        taken = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(taken.close)
        port = str(taken.getsockname()[1])
        for round in range(2):
            with self.subTest(round=round):
                top = self.top / f"together-{round}"
                top.mkdir()
                folder = top / "p" / "q"
                self.end_leftovers(folder)
                starts = [self.start(folder, "--port", port, traced=traced)]
                deadline = time.monotonic() + SANDBOX_TIMEOUT
                while not (folder.exists() and (folder / "conf").exists()) and starts[0].poll() is None:
                    self.assertLess(time.monotonic(), deadline, "the first start never wrote its folder")
                while folder.exists() and starts[0].poll() is None:
                    self.assertLess(time.monotonic(), deadline, "the first start never failed")
                starts += [self.start(folder, "--port", port) for _ in range(3)]
                for start in starts:
                    _, said = start.communicate(timeout=SANDBOX_TIMEOUT)
                    self.assertEqual(start.returncode, 1, said)
                self.assertEqual(list(top.iterdir()), [])
                self.assertEqual(cupsd_processes(folder), [])

    def test_a_stop_during_a_start_that_then_fails_succeeds(self):
        # The start is held asking its cupsd, which then ends: the start fails and removes what it made.
        programs = self.top / "failing"
        programs.mkdir()
        write_program(programs, "lpstat", ENDING_LPSTAT)
        for kind in ["new", "empty"]:
            with self.subTest(folder=kind):
                top = self.top / kind
                top.mkdir()
                folder = top / "sandbox" if kind == "new" else top
                asked, go = self.top / f"{kind}-asked", self.top / f"{kind}-go"
                self.end_leftovers(folder)
                self.addCleanup(go.touch)
                start = self.start(folder, programs=programs, asked=asked, QV_TEST_GO=str(go))
                self.wait_for(start, asked)
                stop = subprocess.Popen(["bash", str(SANDBOX), "stop", str(folder)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                self.addCleanup(lambda: stop.poll() is None and (stop.kill(), stop.communicate()))
                said = stop.stderr.readline()
                self.assertIn("is under way: waiting for it to end", said)
                go.touch()
                _, start_said = start.communicate(timeout=SANDBOX_TIMEOUT)
                self.assertEqual(start.returncode, 1, start_said)
                _, stop_said = stop.communicate(timeout=SANDBOX_TIMEOUT)
                self.assertEqual(stop.returncode, 0, said + stop_said)
                self.assertEqual(list(top.iterdir()), [])
                self.assertEqual(cupsd_processes(folder), [])

    def test_a_stop_ended_after_its_term_is_finished_by_the_next(self):
        # Ended as soon as cupsd says it got the TERM: killed, or by a Ctrl-C.
        for number in [signal.SIGKILL, signal.SIGINT]:
            with self.subTest(signal=number.name):
                folder = self.top / f"stopped-{number.name}"
                self.end_leftovers(folder)
                sandbox("start", str(folder))
                pid = int((folder / "cupsd.pid").read_text())
                log = folder / "log" / "error_log"
                stop = subprocess.Popen(["bash", str(SANDBOX), "stop", str(folder)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, preexec_fn=default_signals)
                self.addCleanup(lambda stop=stop: stop.poll() is None and (stop.kill(), stop.communicate()))
                deadline = time.monotonic() + SANDBOX_TIMEOUT
                while "shutting down normally" not in log.read_text(errors="replace") and stop.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "cupsd never got its TERM")
                os.kill(stop.pid, number)
                _, said = stop.communicate(timeout=SANDBOX_TIMEOUT)
                self.assertNotIn("Traceback", said)
                after = sandbox("stop", str(folder), check=False)
                self.assertEqual(after.returncode, 0, said + after.stderr)
                self.assertFalse(process_runs(pid))
                self.assertFalse((folder / "cupsd.pid").exists())
                self.assertEqual(sandbox("status", str(folder), check=False).stdout, "stopped\n")

    def test_a_signal_in_the_first_moments_ends_a_command_quietly(self):
        # A Ctrl-C while the shell hands over, as Python begins, and at moments spread from when
        # Python catches SIGINT itself until the program's first lines: by the machine's own pace.
        rows = [(command, moment) for command in ("start", "status")
                for moment in ["shell", "python"] + [offset / 1000 for offset in (0, 1, 2, 4, 6, 9, 13)]]
        for round, (command, moment) in enumerate(rows):
            with self.subTest(command=command, moment=moment):
                top = self.top / f"early-{round}"
                top.mkdir()
                folder = top / "sandbox"
                self.end_leftovers(folder)
                if command == "status":
                    folder.mkdir()
                started = subprocess.Popen(["bash", str(SANDBOX), command, str(folder)], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True, preexec_fn=default_signals)
                self.addCleanup(lambda started=started: started.poll() is None and started.kill())
                deadline = time.monotonic() + SANDBOX_TIMEOUT
                while moment != "shell" and started.poll() is None and not self.reached(started.pid, moment):
                    self.assertLess(time.monotonic(), deadline, f"the command never reached {moment}")
                time.sleep(moment if isinstance(moment, float) else 0)
                started.send_signal(signal.SIGINT)
                if command == "start":
                    self.assert_ends_as_it_says(started, signal.SIGINT, folder, top)
                else:
                    _, said = started.communicate(timeout=SANDBOX_TIMEOUT)
                    self.assertTrue(ended_of(started.returncode, signal.SIGINT) or started.returncode == 2, said)
                    self.assertNotIn("Traceback", said)
                    self.assertNotIn("Fatal Python error", said)

    def test_a_start_on_a_full_disk_says_so_and_leaves_nothing(self):
        # A small file system of its own, filled up to a few sizes of room left: the start fails
        # naming the full disk and leaves the file system as it found it, or it starts.
        if os.geteuid() != 0 or shutil.which("unshare") is None or subprocess.run(
                ["unshare", "-m", "--propagation", "private", "true"], capture_output=True).returncode != 0:
            self.skipTest("a file system of its own needs root and a mount namespace")
        script = """
            set -u
            mount -t tmpfs -o size=2m,mode=0755 qv-full "$1" || exit 77
            head -c "$2" /dev/zero >"$1/filler" 2>/dev/null
            bash "$3" start "$1/sandbox"
            status=$?
            echo "status $status" >&2
            # One that started is stopped and removed here.
            [ "$status" != 0 ] || { bash "$3" stop "$1/sandbox" && rm -rf "$1/sandbox"; }
            ls -A "$1" >&2
        """
        for room in [0, 16384, 32768, 49152]:
            with self.subTest(room=room):
                mount = self.top / f"full-{room}"
                mount.mkdir()
                self.end_leftovers(mount / "sandbox")
                result = subprocess.run(["unshare", "-m", "--propagation", "private", "bash", "-c", script, "bash",
                                         str(mount), str(2 * 1024 * 1024 - room), str(SANDBOX)],
                                        capture_output=True, text=True, timeout=SANDBOX_TIMEOUT * 2)
                if result.returncode == 77:
                    self.skipTest(f"no tmpfs of its own here: {result.stderr}")
                self.assertNotIn("Traceback", result.stderr)
                self.assertNotIn("SubprocessError", result.stderr)
                if "status 0" not in result.stderr:
                    self.assertIn("status 1", result.stderr)
                    self.assertIn("No space left on device", result.stderr)
                self.assertTrue(result.stderr.endswith("filler\n"), result.stderr)
                self.assertEqual(cupsd_processes(mount / "sandbox"), [])


if __name__ == "__main__":
    unittest_main(sys.argv)
