"""A private CUPS scheduler for tests and the demo: its own configuration, spool, logs and
programs under one folder, its own loopback port and domain socket. It never touches the
machine's cupsd, its queues or /etc/cups.

  cups-sandbox.sh start <dir> [--filter PATH] [--usb-backend PATH] [--port N] [--retry-interval S]
                               [--model-dir PATH] [--kill-delay S]
  cups-sandbox.sh stop <dir>
  cups-sandbox.sh add-queue <dir> <name> <device-uri> [PPD]
  cups-sandbox.sh env <dir>                  (use as: eval "$(cups-sandbox.sh env <dir>)")
  cups-sandbox.sh wait-job <dir> <job-id> [seconds]
  cups-sandbox.sh status <dir>
  cups-sandbox.sh --help

start installs PATH (or $QV_QMVMON; else the pass-through stand-in from tests/cups) as the
filter qmvmon and PATH (or $QV_USB_BACKEND) as the backend for its file name's URI scheme,
e.g. build/tests/cups/qvusbtest for qvusbtest://127.0.0.1:9100/?mod=COMPAT queues. Run as root,
cupsd runs filters and backends as $QV_CUPS_USER (lp); run as another user, as that user.
--model-dir (or $QV_CUPS_MODEL_DIR) makes the PPDs under PATH the scheduler's models, for
lpinfo -m and lpadmin -m (e.g. an installed tree's share/ppd).
add-queue uses filter/ppd/qmvprint.ppd unless given a PPD. cupsd sets no PRINTER_MAKE_AND_MODEL
for filters; the sandbox sets it to that PPD's NickName for every job. For printer-sim give
socket://ADDR:9100/?snmp=false: it answers no SNMP, for which the socket backend would wait about
4 s on every job.
The queues are set up as the README asks of administrators, so that a printer restart loses no
job: error policy retry-job (a job whose backend failed is held and sent again after S seconds,
$QV_CUPS_RETRY_INTERVAL or 30, at most 5 times) and job files kept (a stopped or aborted job can
be restarted with lp -i N -H restart). A job that a filter failed stays processing-stopped; the
queue goes on with the next.
wait-job waits until the job settles and prints its state (completed, aborted, canceled,
processing-stopped or pending-held) and its reasons; it succeeds only for completed. A job held
for a retry (its backend failed) has not settled: cupsd sends it again after the retry interval.
--kill-delay sets how long cupsd lets a cancelled job's programs run before it kills them
(JobKillDelay; 5 s here, CUPS's own default is 30 s).
start succeeds only once its cupsd answers on the domain socket and listens on the port (--port N,
$QV_CUPS_PORT, or else a free one): a port that another program holds fails the start, which stops
the cupsd it began and names the port with cupsd's reason. The commands ask the sandbox's own cupsd
only, through its domain socket.
Logs: <dir>/log/error_log (LogLevel debug).
A command line it cannot use (an unknown option, an empty or extra argument, a port outside 1 to
65535, a program or folder that is not there, a folder that is not a sandbox's, stop included, a
folder in a path through a file, a folder this user may not write in, a path that holds a newline,
which cupsd's configuration cannot) is refused with exit status 2 and a message that names it,
before anything is written or removed. Other failures exit 1.
A sandbox is one folder by its real path, whatever links, ".." or parts not yet made lead to it
(every command resolves the name the same way, once, as given): its cupsd is the one its pid file
names, checked against the process itself (its working folder, or its output file log/cupsd.out,
is this folder), so a stop by any name, or after a rename, ends that cupsd and no other.
A start or a stop holds a lock on the folder itself from its first check to its end: a second
start while one is under way is refused, and a stop waits for a start under way to end (45 s at
most). A stop that ends its cupsd succeeds and removes the pid file; a stop whose pid file names
no cupsd of the folder says so and fails, and one that names a cupsd whose files this user may not
see (another user's) says so, fails and keeps the pid file.
A start that fails, or that a signal ends before it has started (Ctrl-C, a hang-up, SIGQUIT, kill),
ends the cupsd it began and removes what it made (the folder and the parents it made, or the
contents of the empty folder it was given), then dies of that signal. A signal ignored when the
start began (SIGINT and SIGQUIT in a script's background, SIGHUP under nohup) stays ignored. After
kill -9 of a start, the next start or stop of the folder ends the cupsd it left and removes what it
made, then goes on. cupsd runs with SIGINT and SIGQUIT ignored: a stop ends it.
--help (alone) shows this text.
"""
import signal
import sys


class Interrupted(BaseException):
    """A signal that ends the start: its undo runs, then the start dies of it."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


class Signals:
    # The first signal that came; later ones change nothing, its undo is under way.
    pending = None
    # While above zero, a signal is only noted: what is being made is recorded first.
    held = 0


def on_signal(number, frame):
    if Signals.pending is not None:
        return
    Signals.pending = number
    if Signals.held == 0:
        raise Interrupted(number)


# What a start catches: what a terminal and kill send. A signal the caller ignored stays ignored,
# but for SIGPIPE, which Python ignores itself before the program begins.
CAUGHT = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGPIPE, signal.SIGALRM,
          signal.SIGUSR1, signal.SIGUSR2)


def catch_signals():
    for number in CAUGHT:
        if number == signal.SIGPIPE or signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, on_signal)


def default_signals():
    """For every command but start and stop: a signal ends it as it ends any program, quietly."""
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)


# A start catches its signals from its first moment: one that comes while the program loads is
# noted, and ends the start as soon as it begins, before it has made anything.
if sys.argv[1:2] == ["start"]:
    Signals.held = 1
    catch_signals()
else:
    default_signals()

import contextlib  # noqa: E402 (the signals above are set first)
import fcntl  # noqa: E402
import grp  # noqa: E402
import os  # noqa: E402
import pwd  # noqa: E402
import re  # noqa: E402
import resource  # noqa: E402
import shutil  # noqa: E402
import socket  # noqa: E402
import stat  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SYSTEM_BIN = "/usr/lib/cups"
SYSTEM_DATA = "/usr/share/cups"
CUPSD = "/usr/sbin/cupsd"
# A domain socket path must fit in sun_path (108 bytes with the terminating zero).
MAX_SOCKET_PATH = 107
# Every wait has its own bound, by the clock, and names itself when it runs out: cupsd answering
# once started (each question ASK_LIMIT), stopping on TERM, going after KILL; a stop waiting for a
# start under way, and a start for a stop.
ANSWER_LIMIT = 20
ASK_LIMIT = 5
STOP_LIMIT = 10
KILL_LIMIT = 5
LOCK_LIMIT = 45
# Written by a start once it holds the folder, removed at its end: found by the next start or stop,
# it tells what a start that was killed made.
START_RECORD = "starting"

EXIT_FAILED = 1
EXIT_REFUSED = 2


class Failure(Exception):
    """Ends the command with its message and exit status 1."""


class Refusal(Exception):
    """A command line the program cannot use: its message, the usage, exit status 2."""


def usage_lines():
    lines = __doc__.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("  cups-sandbox.sh"))
    last = lines.index("", first)
    return lines[first:last]


SAFE = re.compile(r"[A-Za-z0-9_./:=,@%+-]+")


def quoted(text):
    """TEXT as a shell would read it back: a name with a newline or a space stays plain to see."""
    if SAFE.fullmatch(text):
        return text
    if any(ord(c) < 32 or ord(c) == 127 for c in text):
        escapes = {"\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\", "'": "\\'"}
        body = "".join(escapes.get(c) or (f"\\x{ord(c):02x}" if ord(c) < 32 or ord(c) == 127 else c) for c in text)
        return f"$'{body}'"
    return "'" + text.replace("'", "'\\''") + "'"


def quoted_arguments(arguments):
    return " ".join(quoted(argument) for argument in arguments)


def say(message):
    # Said where it can be: a caller that went away (a closed pipe) stops no undo.
    with contextlib.suppress(OSError):
        print(f"cups-sandbox: {message}", file=sys.stderr, flush=True)


# --- Paths -------------------------------------------------------------------------------------


def resolve(given):
    """The folder a name leads to, once and as given: links and ".." of the parts that exist
    resolved, the parts not yet made taken as they are, ".." among them lexically."""
    try:
        return os.path.realpath(given)
    except OSError as error:
        raise Failure(f"could not resolve {quoted(given)}: {error.strerror}") from None


def same_file(first, second):
    return first is not None and second is not None and (first.st_dev, first.st_ino) == (
        second.st_dev, second.st_ino)


def stat_or_none(path):
    try:
        return os.stat(path)
    except OSError:
        return None


def existing_dir(given):
    folder = resolve(given)
    if not os.path.isdir(folder):
        raise Refusal(f"no such folder: {quoted(given)}")
    return folder


def is_sandbox(folder):
    return os.path.isfile(os.path.join(folder, "conf", "cups-files.conf"))


def require_sandbox(folder, given):
    if not is_sandbox(folder):
        raise Refusal(f"{quoted(given)} is not a sandbox folder (cups-sandbox.sh start makes one)")
    return folder


def sandbox_dir(given):
    """The folder of a sandbox that start made, by any name of it."""
    return require_sandbox(existing_dir(given), given)


def write_text(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as file:
        file.write(text)


def remove(path):
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)


def remove_tree(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        with contextlib.suppress(OSError):
            os.unlink(path)


def empty_folder(folder):
    with contextlib.suppress(OSError):
        for name in os.listdir(folder):
            remove_tree(os.path.join(folder, name))


# --- Processes ---------------------------------------------------------------------------------


def process_stat(pid):
    """(state, start time) of process PID, or None where it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            fields = file.read().rsplit(b")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0].decode(), int(fields[19])


def process_runs(pid, started=None):
    """Whether PID runs (a zombie has ended: the init that adopted it reaps it when it will), and is
    the process that began at STARTED, not another that took its pid since."""
    now = process_stat(pid)
    return now is not None and now[0] not in "ZX" and (started is None or now[1] == started)


class Cupsd:
    """A cupsd of a sandbox folder: its pid and its start time."""

    def __init__(self, pid, started):
        self.pid = pid
        self.started = started


# What the pid file may name: a cupsd whose files this user may not see (another user's).
UNKNOWN = "unknown"


def pid_file_pid(folder):
    try:
        with open(os.path.join(folder, "cupsd.pid"), encoding="ascii", errors="replace") as file:
            line = file.readline().rstrip("\n")
    except OSError:
        return None
    return int(line) if re.fullmatch(r"[0-9]{1,9}", line) else None


def cupsd_of(folder, pid):
    """The cupsd PID if it runs on FOLDER: its working folder is the folder, or its output goes to the
    folder's log/cupsd.out, both by device and inode (they follow the folder through a rename, which
    the text of its command line does not). UNKNOWN for a cupsd this user may not look into."""
    before = process_stat(pid)
    if before is None or before[0] in "ZX":
        return None
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as file:
            if file.read().rstrip("\n") != "cupsd":
                return None
    except OSError:
        return None
    hidden = False
    for link, own in [("cwd", stat_or_none(folder)),
                      ("fd/1", stat_or_none(os.path.join(folder, "log", "cupsd.out")))]:
        try:
            seen = os.stat(f"/proc/{pid}/{link}")
        except PermissionError:
            hidden = True
            continue
        except OSError:
            continue
        if same_file(seen, own):
            return Cupsd(pid, before[1]) if process_runs(pid, before[1]) else None
    return UNKNOWN if hidden and process_runs(pid, before[1]) else None


def named_cupsd(folder):
    """The pid its pid file names, and the cupsd of FOLDER that is (or None, or UNKNOWN)."""
    pid = pid_file_pid(folder)
    return pid, (cupsd_of(folder, pid) if pid is not None else None)


def job_processes(pid):
    """The programs cupsd PID runs, each the leader of a process group of its own (a filter and what
    it started, a backend). Looked for only before a KILL of a cupsd that would not stop, which
    leaves them behind: by their parent, as far as the clock allows, never failing the stop."""
    found = []
    deadline = time.monotonic() + STOP_LIMIT
    with contextlib.suppress(OSError):
        for name in os.listdir("/proc"):
            if time.monotonic() > deadline:
                say(f"could not look at every process for cupsd {pid}'s jobs within {STOP_LIMIT} s")
                break
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/stat", "rb") as file:
                    fields = file.read().rsplit(b")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[1]) == pid:
                found.append((int(name), int(fields[2])))
    return found


def end_cupsd(cupsd, child=None):
    """Ends CUPSD: TERM, again each second (cupsd looks for one only between its waits: one that came
    just before it went to sleep stays unseen until its next event), KILL after STOP_LIMIT s. CHILD is
    its process where this program started it, reaped here."""

    def running():
        return child.poll() is None if child is not None else process_runs(cupsd.pid, cupsd.started)

    def send(number):
        with contextlib.suppress(ProcessLookupError):
            if running():
                os.kill(cupsd.pid, number)

    send(signal.SIGTERM)
    deadline = time.monotonic() + STOP_LIMIT
    again = time.monotonic() + 1
    while running():
        now = time.monotonic()
        if now >= deadline:
            say(f"cupsd {cupsd.pid} did not stop within {STOP_LIMIT} s, killing it")
            jobs = job_processes(cupsd.pid)
            send(signal.SIGKILL)
            for pid, group in jobs:
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    if group == pid:
                        os.killpg(group, signal.SIGKILL)
                    else:
                        os.kill(pid, signal.SIGKILL)
            if jobs:
                say(f"ending leftover job processes {' '.join(str(pid) for pid, _ in jobs)}")
            deadline = time.monotonic() + KILL_LIMIT
            while running():
                if time.monotonic() >= deadline:
                    raise Failure(f"cupsd {cupsd.pid} still runs {KILL_LIMIT} s after SIGKILL")
                time.sleep(0.1)
            break
        if now >= again:
            send(signal.SIGTERM)
            again = now + 1
        time.sleep(0.1)
    if child is not None:
        child.wait()


def remove_run_files(folder, ended=True):
    """The pid file and the socket of a cupsd that ENDED; where none was ended here, the socket only
    if nothing listens on it (a cupsd the stop did not end may be using it)."""
    remove(os.path.join(folder, "cupsd.pid"))
    path = os.path.join(folder, "cupsd.sock")
    if not ended:
        with socket.socket(socket.AF_UNIX) as probe:
            probe.settimeout(ASK_LIMIT)
            try:
                probe.connect(path)
                return
            except (ConnectionRefusedError, FileNotFoundError):
                pass
            except OSError:
                return
    remove(path)


# --- The folder's lock and what a killed start left ---------------------------------------------


def lock_folder(folder, busy):
    """A descriptor of FOLDER itself (the lock goes with the folder under any name), locked; no
    program this one starts inherits it. BUSY() is asked while another start or stop holds it: it
    refuses, or says the wait goes on."""
    try:
        descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as error:
        raise Failure(f"could not open {quoted(folder)}: {error.strerror}") from None
    try:
        deadline = time.monotonic() + LOCK_LIMIT
        while True:
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                pass
            busy(time.monotonic() >= deadline)
            time.sleep(0.05)
        # The name may have come to lead elsewhere while this waited.
        if not same_file(stat_or_none(folder), os.fstat(descriptor)):
            raise Failure(f"{quoted(folder)} was moved or removed meanwhile; it was left alone")
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


class StartRecord:
    """What a start made: the folder as it found it ("new": it made it, and MADE the folders from the
    first it made down to it; "empty"; "sandbox": a stopped sandbox) and its pid."""

    def __init__(self, state, made=(), pid=None):
        self.state = state
        self.made = list(made)
        self.pid = pid

    def text(self):
        return "".join([f"pid {os.getpid()}\n", f"folder {self.state}\n"] + [f"made {path}\n" for path in self.made])

    @classmethod
    def read(cls, folder):
        """The record a start left in FOLDER, or None. One written only in part counts as the
        folder's own files (a stopped sandbox), or as an empty folder where nothing else is there."""
        try:
            with open(os.path.join(folder, START_RECORD), encoding="utf-8", errors="surrogateescape") as file:
                lines = file.read().split("\n")
        except FileNotFoundError:
            return None
        except OSError as error:
            raise Failure(f"could not read {quoted(os.path.join(folder, START_RECORD))}: {error.strerror}") from None
        record = cls(None)
        for line in lines:
            key, _, value = line.partition(" ")
            if key == "pid" and value.isdigit():
                record.pid = int(value)
            elif key == "folder" and value in ("new", "empty", "sandbox"):
                record.state = value
            elif key == "made" and value.startswith("/"):
                record.made.append(value)
        if record.state is None:
            record.state = "empty" if os.listdir(folder) == [START_RECORD] else "sandbox"
        if record.state == "new" and folder not in record.made:
            record.state = "empty"
        return record


def undo_killed_start(folder, keep_folder):
    """After a start of FOLDER that ended without its undo (kill -9): ends the cupsd it left and
    removes what it made, the folder itself but where KEEP_FOLDER (a start goes on there). Returns
    its record, or None where no start was left."""
    record = StartRecord.read(folder)
    if record is None:
        return None
    pid, cupsd = named_cupsd(folder)
    if cupsd is UNKNOWN:
        raise Failure(f"cupsd {pid}, which the pid file of {quoted(folder)} names, runs, but this program cannot "
                      f"tell that it is this folder's: it was left running")
    said = f"a start of {quoted(folder)}" + (f" (process {record.pid})" if record.pid else "")
    if cupsd is not None:
        say(f"{said} ended before it had started: ending its cupsd {cupsd.pid}")
        end_cupsd(cupsd)
    else:
        say(f"{said} ended before it had started: removing what it made")
    remove_run_files(folder, ended=cupsd is not None)
    if record.state == "sandbox":
        remove(os.path.join(folder, START_RECORD))
    elif keep_folder or record.state == "empty":
        empty_folder(folder)
    else:
        remove_made(record.made, folder)
    return record


def remove_made(made, folder):
    """The folders a start made, innermost first: the sandbox folder whole, a parent only while
    empty (another start may have made a folder of its own in it)."""
    for path in reversed(made):
        if path == folder:
            remove_tree(path)
        else:
            with contextlib.suppress(OSError):
                os.rmdir(path)


# --- start ---------------------------------------------------------------------------------------

START_OPTIONS = ("--filter", "--usb-backend", "--port", "--model-dir", "--retry-interval", "--kill-delay")


class StartOptions:
    def __init__(self, arguments):
        env = os.environ
        self.filter = env.get("QV_QMVMON", "")
        self.usb_backend = env.get("QV_USB_BACKEND", "")
        self.port = env.get("QV_CUPS_PORT", "")
        self.model_dir = env.get("QV_CUPS_MODEL_DIR", "")
        self.retry_interval = env.get("QV_CUPS_RETRY_INTERVAL", "") or "30"
        self.kill_delay = "5"
        # What each value is called, should it be refused: the option, or else its variable.
        names = {"--filter": "QV_QMVMON", "--usb-backend": "QV_USB_BACKEND", "--port": "QV_CUPS_PORT",
                 "--model-dir": "QV_CUPS_MODEL_DIR", "--retry-interval": "QV_CUPS_RETRY_INTERVAL",
                 "--kill-delay": "--kill-delay"}
        # The whole command line is checked before anything is written.
        rest = list(arguments)
        while rest:
            option = rest[0]
            if option not in START_OPTIONS:
                raise Refusal(f"unknown option: {quoted(option)}")
            if len(rest) < 2 or not rest[1] or rest[1].startswith("--"):
                raise Refusal(f"{option} needs a value")
            setattr(self, option[2:].replace("-", "_"), rest[1])
            names[option] = option
            del rest[:2]
        if self.port and not (re.fullmatch(r"[0-9]{1,5}", self.port) and 1 <= int(self.port) <= 65535):
            raise Refusal(f"{names['--port']} needs a port number from 1 to 65535: {quoted(self.port)}")
        for option, value in [("--retry-interval", self.retry_interval), ("--kill-delay", self.kill_delay)]:
            if not re.fullmatch(r"[0-9]{1,6}", value):
                raise Refusal(f"{names[option]} needs a whole number of seconds: {quoted(value)}")
        for option, value in [("--filter", self.filter), ("--usb-backend", self.usb_backend)]:
            if value and not os.path.isfile(value):
                raise Refusal(f"{names[option]}: no such program: {quoted(value)}")
        if self.model_dir and not os.path.isdir(self.model_dir):
            raise Refusal(f"{names['--model-dir']}: no such folder: {quoted(self.model_dir)}")


def check_start_folder(folder, given):
    """What the folder's path allows, judged before anything is made: cupsd's configuration takes no
    newline, its socket path has a length limit, and the folder (or the nearest part of its path that
    exists) must be a folder this user may write in."""
    if "\n" in folder:
        raise Refusal(f"{quoted(given)}: cupsd cannot take a folder whose path holds a newline "
                      f"(its configuration is one setting a line)")
    if len(os.fsencode(folder)) > MAX_SOCKET_PATH - len("/cupsd.sock"):
        raise Failure(f"{quoted(folder)} is too long for a domain socket path")
    existing = folder
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        if existing == folder:
            raise Refusal(f"not a folder: {quoted(given)}")
        raise Refusal(f"not a folder: {quoted(existing)}, in the path of {quoted(given)}")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise Refusal(f"{quoted(existing)} is read-only for this user: give a folder it may write in")


def run_user():
    """Filters and backends run as the configured user; cupsd itself needs root to switch to it,
    otherwise everything runs as the caller."""
    if os.geteuid() == 0:
        return os.environ.get("QV_CUPS_USER", "") or "lp"
    try:
        return pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        raise Failure(f"user {os.getuid()} has no name, which cupsd's configuration needs") from None


def group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        raise Failure(f"group {gid} has no name, which cupsd's configuration needs") from None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def nickname(ppd):
    with open(ppd, encoding="utf-8", errors="surrogateescape") as file:
        return "\n".join(re.findall(r'(?m)^\*NickName: *"(.*)"', file.read()))


class Start:
    """One start of a folder: what it made, so that every way out undoes exactly that."""

    def __init__(self, given, folder, options):
        self.given = given
        self.folder = folder
        self.options = options
        self.made = []
        self.state = None
        self.lock = None
        self.record_written = False
        self.cupsd = None
        self.pid_file_ours = False
        self.helper = None

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def run(self):
        self.make_folder()
        self.lock = lock_folder(self.folder, self.lock_busy)
        left = undo_killed_start(self.folder, keep_folder=True)
        if left is not None:
            # What the killed start made is this one's to undo now.
            self.state, self.made = left.state, left.made
        elif self.state is None:
            self.judge_existing_folder()
        with held_signals():
            self.record_written = True
            write_text(self.path(START_RECORD), StartRecord(self.state, self.made).text())
        self.write_sandbox()
        self.start_cupsd()
        self.wait_for_cupsd()
        with held_signals():
            remove(self.path(START_RECORD))
            self.record_written = False
        # Started: a signal from here on ends this process only.
        for number in CAUGHT:
            if signal.getsignal(number) == on_signal:
                signal.signal(number, signal.SIG_DFL)

    def make_folder(self):
        missing = []
        path = self.folder
        while not os.path.lexists(path):
            missing.append(path)
            path = os.path.dirname(path)
        for path in reversed(missing):
            with held_signals():
                try:
                    os.mkdir(path)
                except FileExistsError:
                    # Made by a start of the same folder just before: that one's, not this one's.
                    continue
                except OSError as error:
                    raise Failure(f"could not make the folder {quoted(path)}: {error.strerror}") from None
                self.made.append(path)
        if self.folder in self.made:
            self.state = "new"

    def lock_busy(self, waited_out):
        if os.path.exists(self.path(START_RECORD)) or waited_out:
            # What this start made the other one uses.
            self.made = []
            self.state = None
            if waited_out:
                raise Failure(f"another start or stop of {quoted(self.folder)} did not end within {LOCK_LIMIT} s; "
                              f"it was left alone")
            raise Failure(f"another start of {quoted(self.folder)} is under way; it was left alone")

    def judge_existing_folder(self):
        pid, cupsd = named_cupsd(self.folder)
        if isinstance(cupsd, Cupsd):
            raise Failure(f"a scheduler already runs on {quoted(self.folder)} (cupsd {pid})")
        if cupsd is UNKNOWN:
            raise Failure(f"cupsd {pid}, which the pid file of {quoted(self.folder)} names, runs, but this start "
                          f"cannot tell that it is this folder's: it was left alone")
        if not os.listdir(self.folder):
            self.state = "empty"
        elif os.path.isfile(self.path("conf", "cups-files.conf")):
            self.state = "sandbox"
        else:
            # The sandbox rewrites its own subfolders: it starts only in a new folder or its own.
            raise Refusal(f"{quoted(self.given)} ({quoted(self.folder)}) is neither empty nor a sandbox folder "
                          f"(a sandbox folder holds conf/cups-files.conf): give a new or empty folder")

    def run_helper(self, command, timeout=None, **arguments):
        """Runs a program for the start; the undo ends it where a signal cut the wait on it. None
        where it did not end within TIMEOUT s (it is killed)."""
        with held_signals():
            self.helper = subprocess.Popen(command, stdin=subprocess.DEVNULL, **arguments)
        try:
            status = self.helper.wait(timeout)
        except subprocess.TimeoutExpired:
            self.helper.kill()
            self.helper.wait()
            status = None
        # Kept where a signal cut the wait: the undo ends it.
        self.helper = None
        return status

    def install_program(self, source, target):
        if not os.path.isfile(source):
            raise Failure(f"no such program: {quoted(source)}")
        # cupsd runs filters and backends only when root owns them and no one else may write them.
        if self.run_helper(["install", "-m", "0755", source, target]) != 0:
            raise Failure(f"could not install {quoted(source)} as {quoted(target)}")
        if os.geteuid() == 0:
            os.chown(target, 0, 0)

    def write_sandbox(self):
        options = self.options
        program = options.filter
        if not program:
            program = os.path.join(REPO, "tests", "cups", "qmvmon-standin.sh")
            say("no qmvmon given, installing the pass-through stand-in")
        self.port = int(options.port) if options.port else free_port()
        user = run_user()
        try:
            account = pwd.getpwnam(user)
        except KeyError:
            raise Failure(f"no such user: {quoted(user)} (QV_CUPS_USER)") from None
        try:
            os.chmod(self.folder, 0o755)
        except OSError as error:
            raise Failure(f"could not open {quoted(self.folder)} to cupsd's programs (chmod 0755): "
                          f"{error.strerror}") from None
        if os.geteuid() == 0:
            reached = self.run_helper(["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}",
                                       "--clear-groups", "--", "test", "-x", self.folder])
            if reached != 0:
                raise Failure(f"{quoted(self.folder)} must be reachable by user {user} (the filters read the "
                              f"spooled jobs there); use a folder under /tmp")
        self.write_server_bin(program)
        data_dir = SYSTEM_DATA
        if options.model_dir:
            self.write_data_dir(os.path.abspath(options.model_dir))
            data_dir = self.path("data")
        self.write_config(user, group_name(account.pw_gid), data_dir)
        remove(self.path("cupsd.sock"))
        write_text(self.path("log", "error_log"), "")

    def write_server_bin(self, program):
        remove_tree(self.path("bin"))
        os.makedirs(self.path("bin", "filter"))
        os.makedirs(self.path("bin", "backend"))
        # The system's programs as they are; filter and backend get our own programs beside them.
        for name in sorted(os.listdir(SYSTEM_BIN)):
            if not name.startswith(".") and name not in ("filter", "backend"):
                os.symlink(os.path.join(SYSTEM_BIN, name), self.path("bin", name))
        for kind in ("filter", "backend"):
            for name in sorted(os.listdir(os.path.join(SYSTEM_BIN, kind))):
                if not name.startswith("."):
                    os.symlink(os.path.join(SYSTEM_BIN, kind, name), self.path("bin", kind, name))
        self.install_program(program, self.path("bin", "filter", "qmvmon"))
        if self.options.usb_backend:
            backend = self.options.usb_backend
            self.install_program(backend, self.path("bin", "backend", os.path.basename(backend)))

    def write_data_dir(self, models):
        """The system's data folder as it is, with MODELS as its model folder."""
        remove_tree(self.path("data"))
        os.mkdir(self.path("data"))
        for name in sorted(os.listdir(SYSTEM_DATA)):
            if not name.startswith(".") and name != "model":
                os.symlink(os.path.join(SYSTEM_DATA, name), self.path("data", name))
        os.symlink(models, self.path("data", "model"))

    def write_config(self, user, group, data_dir):
        folder = self.folder
        system_group = "root" if os.geteuid() == 0 else group_name(os.getgid())
        for part in [("conf", "ppd"), ("conf", "ssl"), ("spool", "tmp"), ("log",), ("cache",), ("state",), ("home",)]:
            os.makedirs(self.path(*part), exist_ok=True)
        write_text(self.path("conf", "cups-files.conf"), CUPS_FILES_CONF.format(
            dir=folder, data_dir=data_dir, user=user, group=group, system_group=system_group,
            make_model=nickname(os.path.join(REPO, "filter", "ppd", "qmvprint.ppd"))))
        write_text(self.path("conf", "cupsd.conf"), CUPSD_CONF.format(
            dir=folder, port=self.port, retry_interval=self.options.retry_interval,
            kill_delay=self.options.kill_delay))
        # The ipptool request behind wait-job.
        write_text(self.path("conf", "job-state.test"), JOB_STATE_TEST)
        write_text(self.path("port"), f"{self.port}\n")

    def start_cupsd(self):
        pid_file = self.path("cupsd.pid")

        def in_cupsd():
            # As a scheduler started in a script's background has them: only a stop ends it. Its pid
            # file is written before it runs, so that what a killed start began is always named.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            signal.signal(signal.SIGQUIT, signal.SIG_IGN)
            descriptor = os.open(pid_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(descriptor, b"%d\n" % os.getpid())
            os.close(descriptor)

        # No separate check of the configuration (cupsd -t): it reads all of it once more, and cupsd
        # refuses the same at its start (FatalErrors config), shown below.
        output = os.open(self.path("log", "cupsd.out"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            with held_signals():
                self.pid_file_ours = True
                self.cupsd = subprocess.Popen(
                    [CUPSD, "-f", "-c", self.path("conf", "cupsd.conf"), "-s", self.path("conf", "cups-files.conf")],
                    stdin=subprocess.DEVNULL, stdout=output, stderr=output, cwd=self.folder, preexec_fn=in_cupsd)
        except OSError as error:
            raise Failure(f"could not start {CUPSD}: {error.strerror}") from None
        finally:
            os.close(output)

    def scheduler_answers(self):
        """Whether cupsd says it runs (lpstat -r exits 0 either way: its words tell)."""
        answer = self.path("log", "lpstat.out")
        with open(answer, "wb") as output:
            if self.run_helper(["lpstat", "-r"], timeout=ASK_LIMIT, stdout=output, stderr=subprocess.DEVNULL,
                               env=dict(client_environment(self.folder), LC_ALL="C")) is None:
                return False
        with open(answer, "rb") as said:
            return said.read() == b"scheduler is running\n"

    def wait_for_cupsd(self):
        """Until cupsd answers on its socket and holds both its addresses. The process started counts
        as ended only once it has exited."""
        deadline = time.monotonic() + ANSWER_LIMIT
        while True:
            self.fail_if_cupsd_ended()
            if stat.S_ISSOCK(getattr(stat_or_none(self.path("cupsd.sock")), "st_mode", 0)) and \
                    self.scheduler_answers():
                # It answers once it has tried every address: one it could not take fails the start.
                # A read of the kernel's tables can miss a line that changed under it, so an address
                # not seen is looked for again; one cupsd could not take stays so.
                for _ in range(10):
                    self.fail_if_cupsd_ended()
                    unheard = self.unheard_addresses()
                    if not unheard:
                        return
                    time.sleep(0.05)
                self.fail_if_cupsd_ended()
                self.fail_unheard(unheard)
            if time.monotonic() >= deadline:
                raise Failure(f"cupsd did not answer within {ANSWER_LIMIT} s")
            time.sleep(0.1)

    def fail_if_cupsd_ended(self):
        if self.cupsd.poll() is None:
            return
        tails = []
        for name in ("error_log", "cupsd.out"):
            try:
                with open(self.path("log", name), encoding="utf-8", errors="replace") as file:
                    lines = file.read().splitlines()[-20:]
            except OSError:
                lines = []
            tails.append("\n".join([f"==> {self.path('log', name)} <=="] + lines))
        raise Failure("cupsd ended at start: " + "\n\n".join(tails))

    def unheard_addresses(self):
        """Which of its addresses cupsd does not listen on: its loopback port and its domain socket.
        Only sockets cupsd itself holds count: another program on the port answers as well as cupsd
        would. Its own tables: the network namespace it runs in."""
        pid = self.cupsd.pid
        tcp_address, socket_path = f"127.0.0.1:{self.port}", self.path("cupsd.sock")
        try:
            owned = set()
            for name in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    target = os.readlink(f"/proc/{pid}/fd/{name}")
                    if target.startswith("socket:["):
                        owned.add(target[len("socket:["):-1])
            # Each table is read whole: read a line at a time, each read walks the kernel's table
            # again, and sockets that other programs close meanwhile shift lines out of view.
            with open(f"/proc/{pid}/net/tcp", "rb") as file:
                tcp = file.read().decode(errors="replace").splitlines()[1:]
            with open(f"/proc/{pid}/net/unix", "rb") as file:
                unix = file.read().decode(errors="surrogateescape").splitlines()[1:]
        except OSError:
            return [tcp_address, socket_path]
        # 127.0.0.1 in the kernel's byte order, either one; 0A is a socket that listens.
        port = f"{self.port:04X}"
        heard = set()
        for line in tcp:
            fields = line.split()
            if len(fields) > 9 and fields[1] in (f"0100007F:{port}", f"7F000001:{port}") and fields[3] == "0A" \
                    and fields[9] in owned:
                heard.add(tcp_address)
        for line in unix:
            fields = line.split(None, 7)
            if len(fields) == 8 and fields[7] == socket_path and fields[3] == "00010000" and fields[6] in owned:
                heard.add(socket_path)
        return [address for address in (tcp_address, socket_path) if address not in heard]

    def fail_unheard(self, addresses):
        """Names each address cupsd does not listen on with its reason from its log."""
        try:
            with open(self.path("log", "error_log"), encoding="utf-8", errors="replace") as file:
                log = file.read().splitlines()
        except OSError:
            log = []
        named = []
        for address in addresses:
            lines = [line for line in log if f"Unable to open listen socket for address {address} " in line]
            reason = re.sub(r"^E \[[^]]*\] ", "", lines[-1]) if lines else "no reason in its log"
            named.append(f"{address} ({reason})")
        raise Failure(f"cupsd was stopped: it does not listen on {', '.join(named)}")

    def undo(self):
        """Ends what the start began and removes what it made, whole: a signal meanwhile is noted only,
        and the start dies of it afterwards."""
        Signals.held += 1
        if self.helper is not None:
            with contextlib.suppress(OSError):
                self.helper.kill()
                self.helper.wait()
        if self.cupsd is not None and self.cupsd.poll() is None:
            try:
                end_cupsd(Cupsd(self.cupsd.pid, None), self.cupsd)
            except Failure as failure:
                say(str(failure))
        if self.pid_file_ours:
            remove_run_files(self.folder)
        if self.state == "new" or (self.state is None and self.made):
            remove_made(self.made, self.folder)
        elif self.state == "empty":
            empty_folder(self.folder)
        elif self.record_written:
            remove(self.path(START_RECORD))
        if self.lock is not None:
            os.close(self.lock)


@contextlib.contextmanager
def held_signals():
    """A step and its record as one: a signal that comes meanwhile ends the start right after it."""
    Signals.held += 1
    try:
        yield
    finally:
        Signals.held -= 1
    if Signals.held == 0 and Signals.pending is not None:
        raise Interrupted(Signals.pending)


def die_of(number):
    """Ends this process of signal NUMBER, as its caller expects of a program a signal ended (or,
    where the caller holds that signal back, with exit status 128 + its number)."""
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(OSError, ValueError):
            stream.flush()
    with contextlib.suppress(ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {number})
    os.kill(os.getpid(), number)
    os._exit(128 + number)


def cmd_start(arguments):
    given = arguments[0]
    options = StartOptions(arguments[1:])
    folder = resolve(given)
    check_start_folder(folder, given)
    start = Start(given, folder, options)
    try:
        start.run()
    except BaseException as error:
        # First, before any call: from here on a signal is only noted, and the undo runs whole.
        Signals.held += 1
        if not isinstance(error, Interrupted):
            with contextlib.suppress(OSError):
                report(error)
        start.undo()
        if Signals.pending is not None:
            die_of(Signals.pending)
        return exit_status(error)
    return 0


# --- stop, status and the rest -----------------------------------------------------------------


def cmd_stop(given):
    folder = existing_dir(given)
    waiting = []

    def busy(waited_out):
        if waited_out:
            raise Failure(f"another start or stop of {quoted(folder)} did not end within {LOCK_LIMIT} s; "
                          f"nothing was stopped")
        if not waiting:
            waiting.append(True)
            say(f"a start or stop of {quoted(folder)} is under way: waiting for it to end (at most {LOCK_LIMIT} s)")

    lock = lock_folder(folder, busy)
    try:
        left = undo_killed_start(folder, keep_folder=False)
        if left is not None and not (os.path.isdir(folder) and is_sandbox(folder)):
            return 0
        # Only a sandbox's own files are removed: any other folder is left as it is.
        require_sandbox(folder, given)
        pid, cupsd = named_cupsd(folder)
        if isinstance(cupsd, Cupsd):
            # cupsd stops its running jobs (their filters and backends) before it exits.
            end_cupsd(cupsd)
        elif cupsd is UNKNOWN:
            raise Failure(f"cupsd {pid}, which the pid file of {quoted(folder)} names, runs, but the stop cannot "
                          f"tell that it is this folder's: it was left running, and the pid file kept")
        remove_run_files(folder, ended=cupsd is not None)
        if pid is not None and cupsd is None:
            raise Failure(f"no cupsd of {quoted(folder)} runs where its pid file says (process {pid}): it ended on "
                          f"its own, or another program took its pid")
        return 0
    finally:
        os.close(lock)


def cmd_status(given):
    folder = sandbox_dir(given)
    _, cupsd = named_cupsd(folder)
    if isinstance(cupsd, Cupsd):
        print(f"running {cupsd.pid}")
        return 0
    print("stopped")
    return 1


def client_environment(folder):
    # Clients must not pick up a user's own lpoptions or client.conf.
    env = dict(os.environ, CUPS_SERVER=os.path.join(folder, "cupsd.sock"), HOME=os.path.join(folder, "home"))
    env.pop("CUPS_USER", None)
    env.pop("CUPS_ENCRYPTION", None)
    return env


def cmd_add_queue(given, name=None, uri=None, ppd=None):
    folder = sandbox_dir(given)
    if not name or not uri:
        raise Refusal("add-queue needs a queue name and a device URI")
    if not isinstance(named_cupsd(folder)[1], Cupsd):
        raise Failure(f"no scheduler runs on {quoted(folder)}")
    ppd = ppd or os.path.join(REPO, "filter", "ppd", "qmvprint.ppd")
    return subprocess.run(["lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd, "-o", "printer-is-shared=false"],
                          env=client_environment(folder)).returncode


def shell_quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


def cmd_env(given):
    folder = sandbox_dir(given)
    try:
        with open(os.path.join(folder, "port"), encoding="utf-8", errors="surrogateescape") as file:
            port = file.read().rstrip("\n")
    except OSError:
        port = ""
    text = "".join(f"export {name}={shell_quoted(value)}\n" for name, value in [
        ("CUPS_SERVER", os.path.join(folder, "cupsd.sock")), ("QV_CUPS_PORT", port),
        ("QV_CUPS_ERROR_LOG", os.path.join(folder, "log", "error_log"))])
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))
    return 0


def socket_uri_host(path):
    """The domain socket PATH as the host of an ipp:// URI: CUPS takes a host that starts with "/" for
    a socket's path, each byte but the URI's plain characters %-encoded."""
    plain = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~-"
    return "".join(chr(byte) if byte in plain else f"%{byte:02X}" for byte in os.fsencode(path))


# The states a job settles in: a job that a filter failed stays processing-stopped; a held one waits
# for an operator.
SETTLED = ("completed", "aborted", "canceled", "processing-stopped", "pending-held")


def cmd_wait_job(given, job=None, seconds="60"):
    folder = sandbox_dir(given)
    job = job or ""
    if not re.fullmatch(r"[0-9]{1,9}", job):
        raise Refusal(f"wait-job needs a job number: {quoted(job)}")
    if not re.fullmatch(r"[0-9]{1,6}", seconds):
        raise Refusal(f"wait-job needs a whole number of seconds: {quoted(seconds)}")
    # Through its domain socket: whatever holds the TCP port may be another scheduler.
    uri = f"ipp://{socket_uri_host(os.path.join(folder, 'cupsd.sock'))}/jobs/{job}"
    deadline = time.monotonic() + int(seconds)
    while True:
        try:
            said = subprocess.run(["ipptool", "-T", "5", "-c", uri, os.path.join(folder, "conf", "job-state.test")],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=3 * ASK_LIMIT).stdout.decode(errors="replace").split("\n")
        except subprocess.TimeoutExpired:
            said = []
        out = said[1] if len(said) > 1 else ""
        state, _, reasons = out.partition(",")
        reasons = (reasons if _ else out).replace('"', "")
        # cupsd holds a job whose backend failed until the retry interval is over, then sends it again.
        if state == "pending-held" and ",resources-are-not-ready," in f",{reasons},":
            state = "retrying"
        if state in SETTLED:
            print(f"{state} {reasons}")
            return 0 if state == "completed" else 1
        if time.monotonic() >= deadline:
            print(f"timeout {out or 'no answer'}")
            return 1
        time.sleep(0.2)


# --- The command line --------------------------------------------------------------------------

COMMANDS = {"stop": (cmd_stop, 1), "add-queue": (cmd_add_queue, 4), "env": (cmd_env, 1),
            "wait-job": (cmd_wait_job, 3), "status": (cmd_status, 1)}


def report(error):
    if isinstance(error, Refusal):
        say(str(error))
        print("usage:", file=sys.stderr)
        print("\n".join(" " + line for line in usage_lines()), file=sys.stderr, flush=True)
    elif isinstance(error, OSError):
        say(f"{error.strerror}: {quoted(error.filename)}" if error.filename else str(error))
    elif isinstance(error, (Failure, Refusal)):
        say(str(error))
    elif isinstance(error, Exception):
        say(f"{type(error).__name__}: {error}")


def exit_status(error):
    return EXIT_REFUSED if isinstance(error, Refusal) else EXIT_FAILED


def run(arguments):
    if arguments and arguments[0] in ("-h", "--help"):
        # Nothing after it is taken for a command: --help x is as much a mistake as x alone.
        if len(arguments) != 1:
            raise Refusal(f"{arguments[0]} takes nothing after it, not {quoted_arguments(arguments[1:])}")
        print(__doc__, end="")
        return 0
    if len(arguments) < 2:
        raise Refusal("a command and a folder are needed")
    # Every argument is a name, a folder, a number or a program: an empty one is a mistake, never a
    # value left to its default.
    if "" in arguments:
        raise Refusal(f"an empty argument in: {quoted_arguments(arguments)}")
    command, rest = arguments[0], arguments[1:]
    if command == "start":
        return cmd_start(rest)
    if command not in COMMANDS:
        raise Refusal(f"unknown command: {quoted(command)}")
    function, most = COMMANDS[command]
    if len(rest) > most:
        raise Refusal(f"too many arguments for {command} (at most {most}): {quoted_arguments(rest)}")
    return function(*rest)


def main():
    try:
        if Signals.held:
            Signals.held = 0
            if Signals.pending is not None:
                raise Interrupted(Signals.pending)
        return run(sys.argv[1:])
    except Interrupted as interrupted:
        die_of(interrupted.number)
    except (Failure, Refusal, OSError) as error:
        report(error)
        return exit_status(error)


CUPS_FILES_CONF = """\
ServerRoot {dir}/conf
ServerBin {dir}/bin
ServerKeychain {dir}/conf/ssl
DataDir {data_dir}
DocumentRoot /usr/share/cups/doc-root
RequestRoot {dir}/spool
TempDir {dir}/spool/tmp
CacheDir {dir}/cache
StateDir {dir}/state
Printcap {dir}/state/printcap
AccessLog {dir}/log/access_log
ErrorLog {dir}/log/error_log
PageLog {dir}/log/page_log
LogFilePerm 0644
User {user}
Group {group}
SystemGroup {system_group}
PeerCred on
FileDevice No
CreateSelfSignedCerts no
FatalErrors config listen log
# cupsd itself gives filters no make and model; qmvmon reads it for the job ticket.
SetEnv PRINTER_MAKE_AND_MODEL {make_model}
"""

CUPSD_CONF = """\
LogLevel debug
MaxLogSize 0
Listen 127.0.0.1:{port}
Listen {dir}/cupsd.sock
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DefaultEncryption Never
DefaultPaperSize A4
DefaultAuthType Basic
# As the README asks of administrators: a job whose backend failed (the printer went away in the
# middle of it) waits and is sent again, and every job keeps its files, so that one that stopped
# can be restarted once the printer is back.
ErrorPolicy retry-job
JobRetryInterval {retry_interval}
PreserveJobHistory Yes
PreserveJobFiles Yes
JobKillDelay {kill_delay}
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues none
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
"""

JOB_STATE_TEST = """\
{
    NAME "job state"
    OPERATION Get-Job-Attributes
    GROUP operation-attributes-tag
    ATTR charset attributes-charset utf-8
    ATTR naturalLanguage attributes-natural-language en
    ATTR uri job-uri $uri
    ATTR keyword requested-attributes job-state,job-state-reasons
    STATUS successful-ok
    DISPLAY job-state
    DISPLAY job-state-reasons
}
"""

if __name__ == "__main__":
    try:
        sys.exit(main())
    except Interrupted as interrupted:
        die_of(interrupted.number)
    except KeyboardInterrupt:
        # A Ctrl-C before the signals were set: as quiet as any program's end.
        die_of(signal.SIGINT)
