#!/usr/bin/python3
"""The mistakes a person makes on the command lines of the set-up scripts, printer-sim and the bench
programs.

Each wrong command line is refused at once with exit status 2 and a message that names what is
wrong; nothing is started and nothing is left behind; the right command line given next works.
--help shows the usage on standard output and exits 0, for every one of them. The rest of
printer-sim's table is in simulator/tests/StartupShutdownTest.cpp.
"""
import argparse
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
SANDBOX = REPO / "scripts" / "cups-sandbox.sh"
DEMO = REPO / "scripts" / "demo.sh"
sys.path.insert(0, str(REPO / "tests" / "cups"))
sys.path.insert(0, str(REPO / "tests" / "support"))
import loopback  # noqa: E402
from signal_cleanup import unittest_main  # noqa: E402

# A refusal comes before any work: far below the time a start or a bench takes.
REFUSAL_TIMEOUT = 20
BENCHES = []
PRINTER_SIM = None
BUILD_DIR = None


def run(command, env=None):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, timeout=REFUSAL_TIMEOUT,
                          env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)


def tree(folder):
    return sorted(str(p.relative_to(folder)) for p in pathlib.Path(folder).rglob("*"))


class CommandLineCase(unittest.TestCase):
    def assertRefused(self, result, names):
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn(names, result.stderr)

    def assertHelps(self, command, shows, env=None):
        shown = run(command, env=env)
        self.assertEqual(shown.returncode, 0, shown.stdout + shown.stderr)
        self.assertIn(shows, shown.stdout)


class SandboxCommandLineTest(CommandLineCase):
    def setUp(self):
        # Under /tmp itself: cupsd's filter user must reach a sandbox folder.
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="qv-cmdline-", dir="/tmp"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.top)])
        self.top.chmod(0o755)
        self.plain = self.top / "plain"
        self.plain.mkdir()
        (self.plain / "notes.txt").write_text("not a sandbox")
        self.empty = self.top / "empty"
        self.empty.mkdir()

    def test_wrong_command_lines_are_refused_and_leave_the_folders_as_they_were(self):
        new = self.top / "new" / "sandbox"
        missing = str(self.top / "missing")
        starts = [
            (["--port", "abc"], "--port needs a port number from 1 to 65535: abc"),
            (["--port", "0"], "--port needs a port number from 1 to 65535: 0"),
            (["--port", "65536"], "--port needs a port number from 1 to 65535: 65536"),
            (["--port"], "--port needs a value"),
            (["--filter", missing], f"--filter: no such program: {missing}"),
            (["--usb-backend", missing], f"--usb-backend: no such program: {missing}"),
            (["--model-dir", missing], f"--model-dir: no such folder: {missing}"),
            (["--retry-interval", "abc"], "--retry-interval needs a whole number of seconds: abc"),
            (["--bogus"], "unknown option: --bogus"),
        ]
        for folder in (new, self.empty):
            for arguments, message in starts:
                with self.subTest(folder=folder.name, arguments=arguments):
                    self.assertRefused(run(["bash", SANDBOX, "start", folder, *arguments]), message)
                    self.assertFalse((self.top / "new").exists())
                    self.assertEqual(tree(self.empty), [])
        with self.subTest("a variable"):
            self.assertRefused(run(["bash", SANDBOX, "start", new], env={"QV_CUPS_PORT": "x"}),
                               "QV_CUPS_PORT needs a port number")
            self.assertFalse((self.top / "new").exists())

        others = [
            (["start", self.plain], "is neither empty nor a sandbox folder"),
            (["start", self.plain / "notes.txt"], "not a folder"),
            (["wait-job", self.plain, "1"], "is not a sandbox folder"),
            (["env", self.plain], "is not a sandbox folder"),
            (["status", self.plain], "is not a sandbox folder"),
            (["add-queue", self.plain, "q", "socket://127.0.0.1:9"], "is not a sandbox folder"),
            (["wait-job", missing, "1"], "no such folder"),
            (["frob", self.plain], "unknown command: frob"),
            # An empty argument is a mistake, not a value left to its default; nothing comes after
            # a command's last argument.
            (["wait-job", self.plain, "1", ""], "an empty argument in: wait-job"),
            (["add-queue", self.plain, "q", "socket://127.0.0.1:9", ""], "an empty argument in: add-queue"),
            (["", self.plain], "an empty argument in: ''"),
            (["stop", self.plain, "x"], "too many arguments for stop (at most 1)"),
            (["status", self.plain, ""], "an empty argument in: status"),
            (["env", self.plain, "x"], "too many arguments for env (at most 1)"),
            (["wait-job", self.plain, "1", "5", "x"], "too many arguments for wait-job (at most 3)"),
        ]
        for arguments, message in others:
            with self.subTest(arguments=arguments):
                result = run(["bash", SANDBOX, *arguments])
                self.assertRefused(result, message)
                self.assertEqual(result.stdout, "")
                self.assertEqual(tree(self.plain), ["notes.txt"])

    def test_stop_refuses_a_folder_that_is_no_sandbox_and_removes_nothing_there(self):
        for name in ["cupsd.pid", "cupsd.sock"]:
            (self.plain / name).write_text("not a sandbox's\n")
        self.assertRefused(run(["bash", SANDBOX, "stop", self.plain]), "is not a sandbox folder")
        self.assertEqual(tree(self.plain), ["cupsd.pid", "cupsd.sock", "notes.txt"])

    def test_help_shows_the_usage(self):
        self.assertHelps(["bash", SANDBOX, "--help"], "cups-sandbox.sh stop <dir>")
        self.assertRefused(run(["bash", SANDBOX]), "a command and a folder are needed")
        # Whatever follows --help is a mistake, as it is for every other script: none of it is
        # dropped, nor taken for a command.
        for arguments, message in [(["--help", "x"], "--help takes nothing after it, not x"),
                                   (["-h", ""], "-h takes nothing after it, not ''"),
                                   (["--help", "--port", "1"], "--help takes nothing after it, not --port 1"),
                                   (["--help", "start", self.empty], "--help takes nothing after it, not start")]:
            with self.subTest(arguments=arguments):
                result = run(["bash", SANDBOX, *arguments])
                self.assertRefused(result, message)
                self.assertEqual(result.stdout, "")
        self.assertEqual(tree(self.empty), [])

    def test_a_start_that_fails_after_it_began_removes_what_it_made(self):
        # Too long for cupsd's domain socket: found only once the folder exists.
        deep = self.top / "made" / ("x" * 100)
        result = run(["bash", SANDBOX, "start", deep])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("too long for a domain socket path", result.stderr)
        self.assertFalse((self.top / "made").exists())

    def test_the_right_start_after_wrong_ones_works(self):
        self.assertRefused(run(["bash", SANDBOX, "start", self.empty, "--port", "abc"]), "--port")
        started = run(["bash", SANDBOX, "start", self.empty])
        try:
            self.assertEqual(started.returncode, 0, started.stderr)
            self.assertTrue(run(["bash", SANDBOX, "status", self.empty]).stdout.startswith("running"))
            self.assertIn("CUPS_SERVER=", run(["bash", SANDBOX, "env", self.empty]).stdout)
            self.assertRefused(run(["bash", SANDBOX, "wait-job", self.empty, "x"]), "needs a job number: x")
            self.assertRefused(run(["bash", SANDBOX, "wait-job", self.empty, "1", "soon"]),
                               "needs a whole number of seconds: soon")
        finally:
            run(["bash", SANDBOX, "stop", self.empty])


class HelpFromAnyFolderTest(CommandLineCase):
    """--help of every script, started the ways a person starts it: from the repository, from the
    script's own folder, from any other folder by a relative or an absolute path, or through a
    symbolic link to it (or to its folder, or to another link) kept in another folder; run directly
    or through bash. The usage is read from the script itself, wherever the script changes to."""

    SCRIPTS = [
        (REPO / "scripts" / "demo.sh", "scripts/demo.sh [FILE]"),
        (SANDBOX, "cups-sandbox.sh stop <dir>"),
        (REPO / "scripts" / "install-deps.sh", "Installs every Debian 12 package"),
        (REPO / "scripts" / "test.sh", "QV_SANITIZER_STAGES=0"),
        (REPO / "filter" / "bench" / "qmvmon-bench.sh", "qmvmon-bench.sh [build-dir] [job-MiB]"),
    ]

    def test_help_works_from_any_folder(self):
        elsewhere = pathlib.Path(tempfile.mkdtemp(prefix="qv-cmdline-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(elsewhere)])
        # The links, as a user's bin folder holds them: none of the scripts' neighbours is beside them.
        links = pathlib.Path(tempfile.mkdtemp(prefix="qv-cmdline-links-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(links)])
        for script, shows in self.SCRIPTS:
            own = script.parent
            link = links / script.name
            link.symlink_to(script)
            relative_link = links / f"relative-{script.name}"
            relative_link.symlink_to(os.path.relpath(script, links))
            chained_link = links / f"chained-{script.name}"
            chained_link.symlink_to(link)
            folder_link = links / f"folder-{own.name}"
            if not folder_link.exists():
                folder_link.symlink_to(own, target_is_directory=True)
            ways = [
                ("from the repository", REPO, [f"./{script.relative_to(REPO)}"]),
                ("from its folder", own, [f"./{script.name}"]),
                ("from its folder through bash", own, ["bash", script.name]),
                ("from another folder by a relative path", elsewhere, [os.path.relpath(script, elsewhere)]),
                ("from another folder by its absolute path", elsewhere, [str(script)]),
                ("from another folder through bash", elsewhere, ["bash", os.path.relpath(script, elsewhere)]),
                ("through a link from another folder", elsewhere, [str(link)]),
                ("through a link with a relative target, by a relative path", elsewhere,
                 [os.path.relpath(relative_link, elsewhere)]),
                ("through a link to a link", elsewhere, [str(chained_link)]),
                ("through a link to its folder", elsewhere, [str(folder_link / script.name)]),
            ]
            # -h is the same option: once, by a relative path from another folder.
            lines = [(way, folder, command, "--help") for way, folder, command in ways] + [(*ways[3], "-h")]
            for way, folder, command, option in lines:
                with self.subTest(script.name, way=way, option=option):
                    shown = subprocess.run([*command, option], cwd=folder, capture_output=True, text=True,
                                           timeout=REFUSAL_TIMEOUT, stdin=subprocess.DEVNULL)
                    self.assertEqual(shown.returncode, 0, shown.stdout + shown.stderr)
                    self.assertIn(shows, shown.stdout)
                    self.assertEqual(shown.stderr, "")
        self.assertEqual(list(elsewhere.iterdir()), [])


class DemoCommandLineTest(CommandLineCase):
    def test_wrong_command_lines_are_refused_before_anything_starts(self):
        with tempfile.TemporaryDirectory(prefix="qv-cmdline-") as folder:
            empty = pathlib.Path(folder, "empty.txt")
            empty.write_text("")
            document = pathlib.Path(folder, "page.txt")
            document.write_text("a page\n")
            cases = [
                ([empty], {}, f"{empty} is empty: there is nothing to print"),
                ([folder], {}, f"{folder} is a folder, not a document"),
                ([f"{folder}/missing.txt"], {}, f"no such file: {folder}/missing.txt"),
                ([document, document], {}, "one document at most, not 2"),
                (["--bogus"], {}, "unknown option: --bogus"),
                # An empty argument is no document left out: the test page would be printed.
                ([""], {}, "an empty argument: give a document, or none for the test page"),
                (["", document], {}, "one document at most, not 2: ''"),
                ([document], {"QV_DEMO_WAIT": "soon"}, "QV_DEMO_WAIT needs a whole number of seconds"),
                ([document], {"QV_DEMO_WAIT": "0"}, "QV_DEMO_WAIT needs a whole number of seconds"),
                ([document], {"QV_DEMO_ADDRESS": "printer"}, "QV_DEMO_ADDRESS needs an IPv4 loopback address"),
                ([document], {"QV_DEMO_ADDRESS": "999.1.1.1"}, "QV_DEMO_ADDRESS needs an IPv4 loopback address"),
                ([document], {"QV_DEMO_ADDRESS": "127.0.0.256"}, "QV_DEMO_ADDRESS needs an IPv4 loopback address"),
                ([document], {"QV_DEMO_ADDRESS": "10.0.0.1"}, "QV_DEMO_ADDRESS needs an IPv4 loopback address"),
                ([document], {"QV_DEMO_SERVER_VERSION": "garbage"},
                 "QV_DEMO_SERVER_VERSION needs a version in the printer's form NAME-X.Y.Z-BUILD"),
                ([document], {"QV_DEMO_SERVER_VERSION": "server-1.09.9-1"}, "QV_DEMO_SERVER_VERSION needs a version"),
                (["/dev/null"], {}, "/dev/null is not a regular file"),
                ([document], {"QV_BUILD_DIR": str(document)}, f"QV_BUILD_DIR is not a folder: {document}"),
            ]
            before = set(pathlib.Path("/tmp").glob("qv-demo-*"))
            for arguments, env, message in cases:
                with self.subTest(arguments=arguments, env=env):
                    # A build folder that does not exist: a demo that went on would build there.
                    build = pathlib.Path(folder, "build")
                    self.assertRefused(run(["bash", DEMO, *arguments], env={"QV_BUILD_DIR": str(build), **env}),
                                       message)
                    self.assertFalse(build.exists())
            self.assertEqual(set(pathlib.Path("/tmp").glob("qv-demo-*")) - before, set())
            self.assertEqual(sorted(p.name for p in pathlib.Path(folder).iterdir()), ["empty.txt", "page.txt"])

    def test_help_shows_the_usage(self):
        self.assertHelps(["bash", DEMO, "--help"], "scripts/demo.sh [FILE]")


class InstallDepsCommandLineTest(CommandLineCase):
    SCRIPT = REPO / "scripts" / "install-deps.sh"

    def test_arguments_are_refused_before_anything_is_installed(self):
        # A refusal comes before dpkg-query, apt-get and sudo: stand-ins first on the path note a call.
        with tempfile.TemporaryDirectory(prefix="qv-cmdline-") as folder:
            calls = pathlib.Path(folder, "calls")
            for name in ["dpkg-query", "apt-get", "sudo"]:
                program = pathlib.Path(folder, name)
                program.write_text(f"#!/bin/sh\necho {name} >>{calls}\nexit 1\n")
                program.chmod(0o755)
            env = {"PATH": f"{folder}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
            for arguments, message in [(["--bogus"], "it takes no arguments, not --bogus"),
                                       (["cmake"], "it takes no arguments, not cmake"),
                                       # The whole line counts, an empty first argument too.
                                       ([""], "it takes no arguments, not ''"),
                                       (["", "x"], "it takes no arguments, not '' x"),
                                       (["", "--bogus"], "it takes no arguments, not '' --bogus"),
                                       (["--help", "x"], "it takes no arguments, not --help x")]:
                with self.subTest(arguments=arguments):
                    self.assertRefused(run(["bash", self.SCRIPT, *arguments], env=env), message)
            self.assertHelps(["bash", self.SCRIPT, "--help"], "Installs every Debian 12 package", env=env)
            self.assertFalse(calls.exists())


class TestScriptCommandLineTest(CommandLineCase):
    def test_wrong_command_lines_are_refused_before_anything_starts(self):
        script = REPO / "scripts" / "test.sh"
        for arguments, env, message in [(["--bogus"], {}, "not --bogus"), (["build"], {}, "not build"),
                                        ([""], {}, "not ''"), (["", "--bogus"], {}, "not '' --bogus"),
                                        (["--help", "x"], {}, "not --help x"),
                                        ([], {"QV_SANITIZER_STAGES": "no"}, "QV_SANITIZER_STAGES is 0"),
                                        # googletest takes seeds from 1 to 99999 (0 is the clock).
                                        *(([], {"QV_TEST_SEED": seed},
                                           f"QV_TEST_SEED is a seed from 1 to 99999, not '{seed}'")
                                          for seed in ["0", "100000", "012", "-1", "1e3", " 7", ""]),
                                        ([], {"QV_ASAN_BUILD_DIR": __file__},
                                         f"QV_ASAN_BUILD_DIR is not a folder: {__file__}")]:
            with self.subTest(arguments=arguments, env=env):
                self.assertRefused(run(["bash", script, *arguments], env=env), message)
        shown = run(["bash", script, "--help"])
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("QV_SANITIZER_STAGES=0", shown.stdout)
        self.assertIn("QV_TEST_SEED=N", shown.stdout)


class BenchCommandLineTest(CommandLineCase):
    """Every bench program: --help shows its usage and runs nothing; a wrong line is refused."""

    def test_help_and_wrong_command_lines(self):
        if not BENCHES:
            self.skipTest("no bench programs in this build")
        for bench in BENCHES:
            name = pathlib.Path(bench).name
            with self.subTest(name, line="--help"):
                shown = run([bench, "--help"], env={"QT_QPA_PLATFORM": "offscreen"})
                self.assertEqual(shown.returncode, 0, shown.stderr)
                # Its options (Google Benchmark's programs list them without a heading).
                self.assertIn("--", shown.stdout + shown.stderr)
            with self.subTest(name, line="--bogus"):
                self.assertRefused(run([bench, "--bogus"], env={"QT_QPA_PLATFORM": "offscreen"}), "--bogus")
        # Google Benchmark's programs: a filter that selects nothing runs nothing and shows no figure.
        with tempfile.TemporaryDirectory(prefix="qv-cmdline-") as folder:
            out = pathlib.Path(folder, "out.json")
            for bench in BENCHES:
                if pathlib.Path(bench).name not in ("ServiceCallBench", "Sm4CipherBench"):
                    continue
                for pattern in ["[", "NOMATCH"]:
                    with self.subTest(bench=pathlib.Path(bench).name, filter=pattern):
                        result = run([bench, f"--benchmark_filter={pattern}", f"--benchmark_out={out}"])
                        self.assertRefused(result, f"--benchmark_filter={pattern} selects no benchmark")
                        self.assertNotIn("0.000", result.stdout)
                        self.assertFalse(out.exists())
        numbers = {"agent-discovery-bench": ["--queues", "--seconds", "--network", "--usb"],
                   "setwright-log-bench": ["--rows"]}
        for bench in BENCHES:
            for option in numbers.get(pathlib.Path(bench).name, []):
                for value in ["abc", "-1", "1e3", "99999999999"]:
                    with self.subTest(bench=pathlib.Path(bench).name, option=option, value=value):
                        self.assertRefused(run([bench, option, value]), f"{option} needs a whole number")
                with self.subTest(bench=pathlib.Path(bench).name, option=option, value=None):
                    self.assertRefused(run([bench, option]), f"{option} needs a value")


class FilterBenchScriptTest(CommandLineCase):
    SCRIPT = REPO / "filter" / "bench" / "qmvmon-bench.sh"

    def test_help_and_wrong_command_lines(self):
        shown = run(["bash", self.SCRIPT, "--help"])
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("qmvmon-bench.sh [build-dir] [job-MiB]", shown.stdout)
        with tempfile.TemporaryDirectory(prefix="qv-cmdline-") as folder:
            cases = [
                (["--bogus"], {}, "unknown option: --bogus"),
                ([f"{folder}/missing"], {}, f"no such build folder: {folder}/missing"),
                ([folder, "abc"], {}, "job-MiB needs a whole number from 1 to 99999: abc"),
                ([folder, "0"], {}, "job-MiB needs a whole number from 1 to 99999: 0"),
                ([folder, "1", "2"], {}, "two arguments at most, not 3"),
                # Given empty is not left out: no default build folder or job size in its place.
                ([""], {}, "build-dir is empty"),
                (["", "1"], {}, "build-dir is empty"),
                ([folder, ""], {}, "job-MiB needs a whole number from 1 to 99999: "),
                (["--help", "x"], {}, "--help takes nothing after it"),
                ([folder, "1"], {"QMVMON_BENCH_ADDRESS": "10.0.0.1"}, "QMVMON_BENCH_ADDRESS needs a loopback"),
                ([folder, "1"], {"QMVMON_BENCH_ADDRESS": "127.999.0.1"}, "QMVMON_BENCH_ADDRESS needs a loopback"),
            ]
            for arguments, env, message in cases:
                with self.subTest(arguments=arguments, env=env):
                    self.assertRefused(run(["bash", self.SCRIPT, *arguments], env={"TMPDIR": folder, **env}),
                                       message)
                    self.assertEqual(list(pathlib.Path(folder).iterdir()), [])


    def test_an_address_printer_sim_cannot_listen_on_is_refused_before_anything_is_measured(self):
        # As printer-sim refuses it: exit status 2, and no job file made or left behind.
        if not BUILD_DIR or not all((pathlib.Path(BUILD_DIR) / p).exists() for p in
                                    ["filter/qmvmon", "simulator/printer-sim", "tests/cups/qvusbtest"]):
            self.skipTest("qmvmon, printer-sim and qvusbtest are not all built")
        address = loopback.free_address()
        self.addCleanup(loopback.release, address)
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind((address, 9100))
        taken.listen(1)
        with tempfile.TemporaryDirectory(prefix="qv-cmdline-") as folder:
            result = run(["bash", self.SCRIPT, BUILD_DIR, "1"], env={"TMPDIR": folder, "QMVMON_BENCH_ADDRESS": address})
            self.assertRefused(result, f"QMVMON_BENCH_ADDRESS {address} cannot be used")
            self.assertIn(f"cannot listen on {address}:9100", result.stderr)
            self.assertNotIn("MB/s", result.stdout)
            self.assertEqual(list(pathlib.Path(folder).iterdir()), [])


class PrinterSimCommandLineTest(CommandLineCase):
    """An address printer-sim cannot listen on is refused as a wrong command line is: exit status 2,
    and nothing of what the start made is left (its output folder, or its call log in a folder that
    was there before)."""

    def setUp(self):
        if not PRINTER_SIM:
            self.skipTest("printer-sim is not built")
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="qv-cmdline-sim-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.top)])
        self.address = loopback.free_address()
        self.addCleanup(loopback.release, self.address)

    def start(self, *arguments):
        return run([PRINTER_SIM, *arguments])

    def test_addresses_it_cannot_listen_on_are_refused_and_leave_nothing(self):
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind((self.address, 9201))
        taken.listen(1)
        cases = [
            ("999.0.0.1", "--address needs an IPv4 address (four numbers from 0 to 255): 999.0.0.1"),
            ("printer", "--address needs an IPv4 address"),
            ("127.0.0.01", "--address needs an IPv4 address"),
            (self.address, f"cannot listen on {self.address}:9201"),
            # TEST-NET-1: never an address of this machine.
            ("192.0.2.1", "cannot listen on 192.0.2.1:9202"),
        ]
        existing = self.top / "existing"
        existing.mkdir()
        (existing / "job-1.prn").write_text("an earlier job")
        for address, message in cases:
            for output in [self.top / "new" / "out", existing]:
                with self.subTest(address=address, output=output.name):
                    result = self.start("--address", address, "--output", output, "--ready-file", self.top / "ready")
                    self.assertRefused(result, message)
                    self.assertFalse((self.top / "new").exists())
                    self.assertEqual(tree(existing), ["job-1.prn"])
                    self.assertFalse((self.top / "ready").exists())
        with self.subTest("a call log of its own"):
            logs = self.top / "logs"
            logs.mkdir()
            self.assertRefused(self.start("--address", self.address, "--output", existing, "--call-log",
                                          logs / "calls.jsonl"), "cannot listen on")
            self.assertEqual(tree(logs), [])
            self.assertEqual(tree(existing), ["job-1.prn"])

    def test_help_shows_the_usage(self):
        self.assertHelps([PRINTER_SIM, "--help"], "Usage: printer-sim [options]")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", action="append", default=[])
    parser.add_argument("--printer-sim")
    parser.add_argument("--build-dir")
    arguments, rest = parser.parse_known_args()
    BENCHES = arguments.bench
    PRINTER_SIM = arguments.printer_sim
    BUILD_DIR = arguments.build_dir
    unittest_main([sys.argv[0], *rest])
