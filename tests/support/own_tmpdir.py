"""Runs one test with a temporary folder of its own, and fails a passing test that leaves anything there.

    own_tmpdir.py PROGRAM [ARGUMENT...]

ctest runs every test so (cmake/QvTargets.cmake). TMPDIR names a new folder, "tmp" in a folder with
a unique name in the TMPDIR this was given (or /tmp): open to cupsd's programs but not listable by
other users. Beside it lies "run", the test's XDG_RUNTIME_DIR unless one is set. Both go with the
test however it ends: passing, failing, or ended by INT, TERM, HUP or QUIT (passed on to the test,
which undoes what it started first); only a KILL, as ctest's time limit sends, leaves them. A test
that passes but leaves files in TMPDIR fails, naming them: what a test program writes under a fixed
name in TMPDIR meets the same file of any other run on the machine. A failing test's leftovers are
named too, and the test's own exit status kept.

QV_TEST_LOCK_DIR names the TMPDIR of the outermost run: the folder where test programs that run side
by side, each in its own TMPDIR, take the locks they share (loopback addresses); a test that runs
tests keeps it.
"""
# Only modules that load fast: this starts before every test (shutil and tempfile doubled its time).
import os
import resource
import signal
import sys

ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# Python ignores these two; the test starts with them at their defaults.
PYTHON_IGNORES = (signal.SIGPIPE, signal.SIGXFSZ)


def say(text):
    # ctest reads the output through a pipe and may be gone (ended by the same signal).
    try:
        print(f"own_tmpdir: {text}", file=sys.stderr, flush=True)
    except OSError:
        pass


def leftovers(folder):
    """The entries the test left, folders marked with a slash; a TMPDIR the test removed or closed
    counts as well."""
    try:
        entries = sorted(os.scandir(folder), key=lambda entry: entry.name)
    except OSError as error:
        return [f"{folder} itself ({error.strerror})"]
    return [entry.name + ("/" if entry.is_dir(follow_symlinks=False) else "") for entry in entries]


def remove(top):
    """Removes the folder with everything in it, whatever modes the test left inside (a folder it
    closed keeps its entries from its own user, not from root); why it could not."""
    try:
        folders, pending = [], [top]
        while pending:
            folder = pending.pop()
            folders.append(folder)
            if not os.access(folder, os.R_OK | os.W_OK | os.X_OK):
                os.chmod(folder, 0o700)
            with os.scandir(folder) as entries:
                for entry in entries:
                    if entry.is_dir(follow_symlinks=False):
                        pending.append(entry.path)
                    else:
                        os.unlink(entry.path)
        for folder in reversed(folders):
            os.rmdir(folder)
    except OSError as error:
        return f"{error.filename}: {error.strerror}"
    return None


def make_folder(base):
    """A new folder in BASE, mode 0700, with a name no other has."""
    for _ in range(100):
        path = os.path.join(base, "qv-test-" + os.urandom(5).hex())
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue
    raise FileExistsError(f"no free name in {base}")


def die_of(number):
    """Ends this process by signal NUMBER, as the test ended, without a core of this process."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
    os.kill(os.getpid(), number)
    sys.exit(128 + number)


def run(command, mask, ending):
    """Starts the test with signal mask MASK and waits for it, passing on the signals ENDING; (its
    wait status, the signal that ended this run or None)."""
    try:
        pid = os.posix_spawnp(command[0], command, os.environ, setsigmask=mask, setsigdef=PYTHON_IGNORES)
    except OSError as error:
        say(f"cannot start {command[0]}: {error.strerror}")
        return 127 << 8, None
    ended_by = None
    while True:
        number = signal.sigwaitinfo(ending + (signal.SIGCHLD,)).si_signo
        if number != signal.SIGCHLD:
            # A terminal or the test command signals the whole group, the test with it; a signal
            # sent to this process alone still reaches the test.
            ended_by = ended_by or number
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return status, ended_by


def main(command):
    # Signals wait until the test is started and are then passed on; the test's end is one of them.
    # One this was started ignoring stays so, for the test too (a script's background command).
    ending = tuple(number for number in ENDING if signal.getsignal(number) != signal.SIG_IGN)
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, ending + (signal.SIGCHLD,))
    if not command:
        say("usage: own_tmpdir.py PROGRAM [ARGUMENT...]")
        return 2
    base = os.path.abspath(os.environ.get("TMPDIR") or "/tmp")
    try:
        top = make_folder(base)
    except OSError as error:
        say(f"cannot make a folder in {base}: {error.strerror or error}")
        return 1
    folder = os.path.join(top, "tmp")
    runtime = os.path.join(top, "run")
    try:
        # cupsd's filters, as another user, reach the spool folders that a test's sandbox makes here.
        os.chmod(top, 0o711)
        os.mkdir(folder)
        os.chmod(folder, 0o711)
        os.mkdir(runtime, 0o700)
    except OSError as error:
        say(f"cannot make a folder in {top}: {error.strerror}")
        remove(top)
        return 1
    os.environ["TMPDIR"] = folder
    # Without one (no login session), Qt makes "runtime-USER" in TMPDIR, one for all the user's runs.
    if not os.environ.get("XDG_RUNTIME_DIR"):
        os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ.setdefault("QV_TEST_LOCK_DIR", base)
    status, ended_by = run(command, mask, ending)
    left = leftovers(folder)
    failure = remove(top)
    code = os.waitstatus_to_exitcode(status)
    if left:
        say(f"the test left in its TMPDIR: {', '.join(left)}")
    if failure:
        say(f"cannot remove the test's TMPDIR: {failure}")
    if ended_by:
        die_of(ended_by)
    if code < 0:
        die_of(-code)
    if code == 0 and (left or failure):
        return 1
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
