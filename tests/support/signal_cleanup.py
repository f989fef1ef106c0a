"""A unittest program that a Ctrl-C, a TERM or a HUP ends undoes what its tests started before it goes.

Left to Python, SIGINT cuts a test where it stands and unittest lets the KeyboardInterrupt through
without its cleanups, and SIGTERM and SIGHUP end the process at once: a private cupsd (which ignores
the SIGINT of a terminal), its filters and backends, printers and temporary folders all stay. Here
the first of those signals ends, in order: the programs the test process is waiting on (a start of
the sandbox undoes itself), then the cleanups that the interrupted test, the classes and the module
registered, exactly as unittest would have run them. The process then dies of that signal, as its
caller expects. A signal that comes while this runs is ignored: the cleanups run once.
"""
import os
import signal
import stat
import sys
import time
import traceback
import unittest

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# A program the signal reached as well (a terminal signals the whole group) has this long to end by
# itself before it is sent a TERM; the TERM has the second bound, then a KILL follows.
GRACE_SECONDS = 1
TERM_SECONDS = 30


class Interrupted(KeyboardInterrupt):
    """Carries the signal through unittest, which lets a KeyboardInterrupt and its kind pass."""

    def __init__(self, number):
        super().__init__(signal.Signals(number).name)
        self.number = number


_interrupted = None


def processes():
    """Every process on the machine: pid -> (state, parent pid, process group)."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as line:
                    fields = line.read().rpartition(")")[2].split()
            except OSError:
                continue
            table[int(entry)] = (fields[0], int(fields[1]), int(fields[2]))
    return table


def _children():
    """The pids of this process's own children that have not been reaped."""
    return [pid for pid, (_, parent, _) in processes().items() if parent == os.getpid()]


def _ended(pid):
    """Whether child PID has ended, leaving it to be reaped by whoever waits on it."""
    try:
        return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def _wait_children(pids, seconds):
    deadline = time.monotonic() + seconds
    while True:
        pids = [pid for pid in pids if not _ended(pid)]
        if not pids or time.monotonic() >= deadline:
            return pids
        time.sleep(0.05)


def _signal_all(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def end_children():
    """Ends the programs this process started and has not waited for: what the test was waiting on
    cannot be left half-done beside its cleanups (a sandbox start beside its stop)."""
    left = _wait_children(_children(), GRACE_SECONDS)
    _signal_all(left, signal.SIGTERM)
    left = _wait_children(left, TERM_SECONDS)
    _signal_all(left, signal.SIGKILL)


def _on_signal(number, frame):
    global _interrupted
    if _interrupted is not None:
        return
    _interrupted = number
    end_children()
    raise Interrupted(number)


def install():
    """Handles the three signals from here on, but for one this process was started ignoring (a
    caller that wants it ignored)."""
    for number in SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _on_signal)


def _cut(error):
    """The test cases whose run the exception cut, and the cleanup it cut (a class's stop of its
    cupsd, say), which is run again from its start."""
    run = unittest.TestCase.run.__code__
    runners = {unittest.TestCase.doCleanups.__code__, unittest.TestCase.doClassCleanups.__code__,
               unittest.case.doModuleCleanups.__code__}
    tests, cleanups = [], []
    for frame, _ in traceback.walk_tb(error.__traceback__):
        if frame.f_code is run:
            tests.append(frame.f_locals["self"])
        elif frame.f_code in runners and "function" in frame.f_locals:
            cleanups.append((frame.f_locals["function"], frame.f_locals["args"], frame.f_locals["kwargs"]))
    return tests, cleanups


def _test_classes(base=unittest.TestCase):
    for subclass in base.__subclasses__():
        yield subclass
        yield from _test_classes(subclass)


def undo(error):
    """Runs what unittest would have run after the cut: the cleanup it cut, the cleanups of the test
    it cut, of every class set up, and of the module. Each one's failure is told and the rest still
    run."""
    tests, cut = _cut(error)
    cleanups = [cut] + [test._cleanups for test in tests]
    cleanups += [test_class._class_cleanups for test_class in _test_classes()]
    cleanups.append(unittest.case._module_cleanups)
    for registered in cleanups:
        while registered:
            function, args, kwargs = registered.pop()
            try:
                function(*args, **kwargs)
            except Exception as failure:  # noqa: BLE001 - told; the rest still run
                traceback.print_exception(failure, file=sys.stderr)


def _away_from_pipes():
    """Output that goes through a pipe goes nowhere from here on: ctest reads a test's output so and
    dies of the same signal at once, and a write to a pipe without a reader would end the undo (or
    a program it runs) half-way."""
    for fd in (1, 2):
        try:
            mode = os.fstat(fd).st_mode
        except OSError:
            continue
        if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, fd)
            os.close(null)


def unittest_main(argv, **options):
    """unittest.main(argv=ARGV) that undoes what its tests started when one of the signals ends it."""
    install()
    try:
        unittest.main(argv=argv, **options)
    except Interrupted as error:
        try:
            print(f"\n{os.path.basename(argv[0])}: ended by {signal.Signals(error.number).name}; "
                  "undoing what the tests started", file=sys.stderr, flush=True)
            sys.stdout.flush()
        except OSError:
            pass
        _away_from_pipes()
        undo(error)
        signal.signal(error.number, signal.SIG_DFL)
        os.kill(os.getpid(), error.number)
        raise
