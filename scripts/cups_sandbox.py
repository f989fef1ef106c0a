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
--model-dir (or $QV_CUPS_MODEL_DIR) makes the PPDs under PATH the scheduler's models (lpinfo -m).
add-queue uses filter/ppd/qmvprint.ppd unless given a PPD, and sets PRINTER_MAKE_AND_MODEL to its
NickName for every job. For printer-sim give socket://ADDR:9100/?snmp=false (it answers no SNMP).
The queues retry a job whose backend failed after S seconds ($QV_CUPS_RETRY_INTERVAL or 30, at
most 5 times) and keep job files (lp -i N -H restart); a job a filter failed stays
processing-stopped. wait-job waits until the job settles and prints its state and reasons; it
succeeds only for completed. --kill-delay sets cupsd's JobKillDelay (5 s here).
start succeeds only once its cupsd answers on its domain socket and listens on the port (--port N,
$QV_CUPS_PORT, or else a free one): a port another program holds fails the start, naming the port
with cupsd's reason. The commands ask the sandbox's own cupsd only. Logs: <dir>/log/error_log.
A command line it cannot use (an unknown option, an empty or extra argument, a port outside 1 to
65535, a program or folder that is not there, a folder that is not a sandbox's, a path through a
file, a folder this user may not write in, a path that holds a newline, # or %, which cupsd's
configuration cannot take) is refused with exit status 2 before anything is written or removed.
Other failures exit 1.
A sandbox is one folder by its real path, whatever name leads to it; its cupsd is the one its pid
file names, checked against the process itself. A start or a stop holds the folder's lock to its
end: a second start is refused, a stop waits for a start under way (45 s at most). A new folder is
made whole, with its parents, under a temporary name beside them and moved into place.
Signals are looked at only between steps and in waits. A start that fails, or that a signal ends
before its cupsd answered, ends that cupsd, removes what it made and dies of the signal; once its
cupsd answered it exits 0. A signal ignored when it began stays ignored. What a start killed with
kill -9, or a stop ended by a signal, left is undone by the next start or stop of the folder.
cupsd runs with SIGINT and SIGQUIT ignored: a stop ends it.
--help (alone) shows this text.
"""
import signal

# Held from the first line: a signal is looked at only where a command can stop. Programs started get
# the caller's mask but SIGINT and SIGQUIT, which the shell held for Python's start and cupsd ignores.
CAUGHT = {signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGPIPE, signal.SIGALRM,
          signal.SIGUSR1, signal.SIGUSR2}
CALLER_MASK = signal.pthread_sigmask(signal.SIG_BLOCK, CAUGHT | {signal.SIGCHLD}) - {signal.SIGINT, signal.SIGQUIT}

# The rest only once the signals above are held.
import collections, contextlib, errno, fcntl, grp, os, pathlib, pwd, re, resource, shutil, socket, subprocess, sys, time, types, urllib.parse  # noqa: E401,E402

REPO = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SYSTEM_BIN, SYSTEM_DATA, CUPSD = "/usr/lib/cups", "/usr/share/cups", "/usr/sbin/cupsd"
MAX_SOCKET_PATH = 107  # sun_path's 108 bytes less the terminating zero
# Each wait's bound, named when it runs out: cupsd answering (each question), stopping, going after
# KILL; another command's lock.
ANSWER_LIMIT, ASK_LIMIT, STOP_LIMIT, KILL_LIMIT, LOCK_LIMIT = 20, 5, 10, 5, 45
# What a start or stop under way holds, removed at its end: what a killed one left, for the next.
RECORD = "starting"
# What cupsd's configuration cannot take in a path: a setting a line, comments, log name patterns.
UNUSABLE = {"\n": "a newline", "#": "a #", "%": "a %"}
# A signal the caller ignored stays ignored, but SIGPIPE, which Python ignores itself.
WAITED = {number for number in CAUGHT if number == signal.SIGPIPE or signal.getsignal(number) != signal.SIG_IGN}

class Failure(Exception):
    """Ends the command with its message and exit status 1."""
    status = 1

class Refusal(Exception):
    """A command line the program cannot use: its message, the usage, exit status 2."""
    status = 2

class Interrupted(BaseException):
    """A signal (its argument) that ends a start or a stop where it can stop."""

def pause(seconds=0):
    """Where a start or a stop can stop: up to SECONDS for a signal, which ends it, or a child's end."""
    got = signal.sigtimedwait(WAITED | {signal.SIGCHLD}, max(seconds, 0))
    if got is not None and got.si_signo != signal.SIGCHLD:
        raise Interrupted(got.si_signo)

def die_of(number):
    """Ends this process of signal NUMBER (or, where the caller holds it back, with 128 + NUMBER)."""
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(OSError, ValueError):
            stream.flush()
    with contextlib.suppress(ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {number})
    os._exit(128 + number)

def in_child():
    signal.pthread_sigmask(signal.SIG_SETMASK, CALLER_MASK)

def quoted(text, always=False):
    """TEXT as a shell would read it back: a name with a newline or a space stays plain to see."""
    if re.fullmatch(r"[A-Za-z0-9_./:=,@%+-]+", text) and not always:
        return text
    if any(ord(c) < 32 or ord(c) == 127 for c in text):
        escapes = {"\n": "\\n", "\t": "\\t", "\r": "\\r", "\\": "\\\\", "'": "\\'"}
        body = "".join(escapes.get(c) or (f"\\x{ord(c):02x}" if ord(c) < 32 or ord(c) == 127 else c) for c in text)
        return f"$'{body}'"
    return "'" + text.replace("'", "'\\''") + "'"

def say(message):
    # Said where it can be: a caller that went away (a closed pipe) stops no undo.
    with contextlib.suppress(OSError):
        print(f"cups-sandbox: {message}", file=sys.stderr, flush=True)

def resolve(given):
    """The folder a name leads to, once and as given (parts not yet made as they are)."""
    try:
        return os.path.realpath(given)
    except OSError as error:
        raise Failure(f"could not resolve {quoted(given)}: {error.strerror}") from None

def same_file(path, other):
    with contextlib.suppress(OSError):
        return other is not None and os.path.samestat(os.stat(path), other)
    return False

def missing_parts(folder):
    missing = []
    while not os.path.lexists(folder):
        missing.append(folder)
        folder = os.path.dirname(folder)
    return missing

def making_name(part):
    """The temporary name beside PART under which a start makes it and what goes in it."""
    return os.path.join(os.path.dirname(part), f".{os.path.basename(part)}.starting")

def is_sandbox(folder):
    return os.path.isfile(os.path.join(folder, "conf", "cups-files.conf"))

def sandbox_dir(given):
    folder = resolve(given)
    if not os.path.isdir(folder):
        raise Refusal(f"no such folder: {quoted(given)}")
    if not is_sandbox(folder):
        raise Refusal(f"{quoted(given)} is not a sandbox folder (cups-sandbox.sh start makes one)")
    return folder

def write_text(path, text, whole=False):
    """TEXT into PATH; WHOLE: a reader finds all of it or nothing, whenever the writer dies."""
    with open(path + ".tmp" if whole else path, "w", encoding="utf-8", errors="surrogateescape") as file:
        file.write(text)
    if whole:
        os.rename(path + ".tmp", path)

def read_text(path, errors="surrogateescape"):
    with contextlib.suppress(OSError), open(path, encoding="utf-8", errors=errors) as file:
        return file.read()
    return ""

def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        with contextlib.suppress(OSError):
            os.unlink(path)

def process_stat(pid):
    """/proc/PID/stat's fields after the name (state, parent, group, ..., start time at 19), or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as file:
            return file.read().rsplit(b")", 1)[1].split()
    except (OSError, IndexError):
        return None

def process_runs(pid, started=None):
    """Whether PID runs (a zombie has ended), and is the one that began at STARTED, not a later one."""
    fields = process_stat(pid)
    return fields is not None and fields[0] not in b"ZX" and started in (None, fields[19])

Cupsd = collections.namedtuple("Cupsd", "pid started")

# What the pid file may name: a cupsd whose files this user may not see (another user's).
UNKNOWN = "unknown"

def named_cupsd(folder):
    """The pid file's pid and FOLDER's cupsd (None, UNKNOWN) by its working folder or output, which follow a rename."""
    line = read_text(os.path.join(folder, "cupsd.pid")).partition("\n")[0]
    pid = int(line) if re.fullmatch(r"[0-9]{1,9}", line) else None
    before = process_stat(pid) if pid is not None and read_text(f"/proc/{pid}/comm") == "cupsd\n" else None
    if before is None:
        return pid, None
    hidden = False
    for link, own in [("cwd", folder), ("fd/1", os.path.join(folder, "log", "cupsd.out"))]:
        try:
            if same_file(own, os.stat(f"/proc/{pid}/{link}")):
                return pid, (Cupsd(pid, before[19]) if process_runs(pid, before[19]) else None)
        except PermissionError:
            hidden = True
        except OSError:
            pass
    return pid, (UNKNOWN if hidden and process_runs(pid, before[19]) else None)

def known_cupsd(folder, who="this program", left="it was left running"):
    """named_cupsd, refusing a running cupsd that may be another's."""
    pid, cupsd = named_cupsd(folder)
    if cupsd is UNKNOWN:
        raise Failure(f"cupsd {pid}, which the pid file of {quoted(folder)} names, runs, but {who} cannot tell "
                      f"that it is this folder's: {left}")
    return pid, cupsd

def end_cupsd(cupsd, nap=pause):
    """TERM each second (one just before cupsd sleeps goes unseen till its next event), KILL after STOP_LIMIT s."""

    def send(number):
        with contextlib.suppress(ProcessLookupError):
            if process_runs(*cupsd):
                os.kill(cupsd.pid, number)

    deadline, again = time.monotonic() + STOP_LIMIT, 0
    while process_runs(*cupsd) and time.monotonic() < deadline:
        if time.monotonic() >= again:
            send(signal.SIGTERM)
            again = time.monotonic() + 1
        nap(0.1)
    if process_runs(*cupsd):
        say(f"cupsd {cupsd.pid} did not stop within {STOP_LIMIT} s, killing it")
        # Its jobs' programs (a filter and what it started, a backend), each leading a process group of
        # its own, outlive a KILL: found by their parent, as far as the clock allows.
        jobs, deadline = [], time.monotonic() + STOP_LIMIT
        for name in os.listdir("/proc"):
            fields = process_stat(name) if name.isdigit() and time.monotonic() < deadline else None
            if fields is not None and int(fields[1]) == cupsd.pid:
                jobs.append((int(name), int(fields[2])))
        send(signal.SIGKILL)
        for pid, group in jobs:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(group, signal.SIGKILL) if group == pid else os.kill(pid, signal.SIGKILL)
        if jobs:
            say(f"ending leftover job processes {' '.join(str(pid) for pid, _ in jobs)}")
        deadline = time.monotonic() + KILL_LIMIT
        while process_runs(*cupsd):
            if time.monotonic() >= deadline:
                raise Failure(f"cupsd {cupsd.pid} still runs {KILL_LIMIT} s after SIGKILL")
            nap(0.1)

def remove_run_files(folder, ended=True):
    """The pid file and the socket of a cupsd that ENDED, else the socket only if nothing listens on it."""
    remove(os.path.join(folder, "cupsd.pid"))
    with socket.socket(socket.AF_UNIX) as probe:
        probe.settimeout(ASK_LIMIT)
        if not ended and probe.connect_ex(os.path.join(folder, "cupsd.sock")) not in (errno.ECONNREFUSED, errno.ENOENT):
            return
    remove(os.path.join(folder, "cupsd.sock"))

def lock(path, busy=lambda: None, nothing_done="it was left alone"):
    """PATH itself locked (the lock follows a rename), asking BUSY() meanwhile; None where PATH moved."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as error:
        raise Failure(f"could not open {quoted(path)}: {error.strerror}") from None
    held, deadline = None, time.monotonic() + LOCK_LIMIT
    try:
        while True:
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    raise waited_out(path, nothing_done) from None
                busy()
                pause(0.05)
        held = descriptor if same_file(path, os.fstat(descriptor)) else None
        return held
    finally:
        if held is None:
            os.close(descriptor)

def waited_out(path, nothing_done="it was left alone"):
    return Failure(f"another start or stop of {quoted(path)} did not end within {LOCK_LIMIT} s; {nothing_done}")

def lock_parents(made, folder):
    """The locks of the parents a start made, held while they may be removed."""
    return [held for held in (lock(path) for path in made if path != folder) if held is not None]

def close_all(descriptors):
    list(map(os.close, descriptors))

class Record:
    """The folder as the start found it: "new" (MADE, outermost first), "empty", or "sandbox" (also a stop's)."""

    def __init__(self, command, state=None, made=(), pid=None):
        self.command, self.state, self.made, self.pid = command, state, list(made), pid or os.getpid()

    def write(self, folder):
        write_text(os.path.join(folder, RECORD), "".join([f"{self.command} {self.pid}\n{self.state}\n"] + [
            f"made {path}\n" for path in self.made]), whole=True)

    def remove_made(self, folder, keep_folder=False):
        """What the start made, innermost first: a parent only while empty; in a sandbox the record only."""
        if self.state == "sandbox":
            remove(os.path.join(folder, RECORD))
        elif keep_folder or self.state == "empty":
            with contextlib.suppress(OSError):
                for name in os.listdir(folder):
                    remove(os.path.join(folder, name))
        elif self.state == "new":
            for path in reversed(self.made):
                with contextlib.suppress(OSError):
                    remove(path) if path == folder else os.rmdir(path)

    @classmethod
    def read(cls, folder):
        """The record a command left in FOLDER, or None; a half-written one stood for nothing yet."""
        path = os.path.join(folder, RECORD)
        remove(path + ".tmp")
        try:
            with open(path, encoding="utf-8", errors="surrogateescape") as file:
                lines = file.read().splitlines()
        except FileNotFoundError:
            return None
        except OSError as error:
            raise Failure(f"could not read {quoted(path)}: {error.strerror}") from None
        command, _, pid = (lines or [""])[0].partition(" ")
        if command not in ("start", "stop") or lines[1:2] not in (["new"], ["empty"], ["sandbox"]):
            raise Failure(f"{quoted(path)} is no record of a start or a stop; it was left alone")
        return cls(command, lines[1], [line[5:] for line in lines[2:] if line.startswith("made /")], pid)

def undo_killed(folder, keep_folder):
    """Undoes what a killed start or stop of FOLDER left; its record, or None."""
    record = Record.read(folder)
    if record is None:
        return None
    _, cupsd = known_cupsd(folder)
    said = f"a {record.command} of {quoted(folder)} (process {record.pid}) ended before its end"
    say(f"{said}: ending its cupsd {cupsd.pid}" if cupsd else f"{said}: removing what it left")
    parents = lock_parents(record.made, folder) if record.state == "new" and not keep_folder else []
    try:
        if cupsd is not None:
            end_cupsd(cupsd)
        remove_run_files(folder, ended=cupsd is not None)
        record.remove_made(folder, keep_folder)
    finally:
        close_all(parents)
    return record


# Each option's variable and default; a value is named, should it be refused, by where it came from.
OPTIONS = {"--filter": ("QV_QMVMON", ""), "--usb-backend": ("QV_USB_BACKEND", ""), "--port": ("QV_CUPS_PORT", ""),
           "--model-dir": ("QV_CUPS_MODEL_DIR", ""), "--retry-interval": ("QV_CUPS_RETRY_INTERVAL", "30"),
           "--kill-delay": (None, "5")}

def start_options(arguments):
    """The start's options, the whole command line checked before anything is written."""
    values = {option: (os.environ.get(name or "", "") or default, name or option)
              for option, (name, default) in OPTIONS.items()}
    rest = list(arguments)
    while rest:
        if rest[0] not in OPTIONS:
            raise Refusal(f"unknown option: {quoted(rest[0])}")
        if len(rest) < 2 or not rest[1] or rest[1].startswith("--"):
            raise Refusal(f"{rest[0]} needs a value")
        values[rest[0]] = (rest[1], rest[0])
        del rest[:2]
    port, name = values["--port"]
    if port and not (re.fullmatch(r"[0-9]{1,5}", port) and 1 <= int(port) <= 65535):
        raise Refusal(f"{name} needs a port number from 1 to 65535: {quoted(port)}")
    for value, name in (values["--retry-interval"], values["--kill-delay"]):
        if not re.fullmatch(r"[0-9]{1,6}", value):
            raise Refusal(f"{name} needs a whole number of seconds: {quoted(value)}")
    for option, kind, exists in [("--filter", "program", os.path.isfile), ("--usb-backend", "program", os.path.isfile),
                                 ("--model-dir", "folder", os.path.isdir)]:
        value, name = values[option]
        if value and not exists(value):
            raise Refusal(f"{name}: no such {kind}: {quoted(value)}")
    return types.SimpleNamespace(**{option[2:].replace("-", "_"): value for option, (value, _) in values.items()})

def check_start_folder(folder, given):
    """Refuses, before anything is made, a path cupsd cannot take or this user may not write in."""
    for character, name in UNUSABLE.items():
        if character in folder:
            raise Refusal(f"{quoted(given)}: cupsd cannot take a folder whose path holds {name}")
    if len(os.fsencode(folder)) > MAX_SOCKET_PATH - len("/cupsd.sock"):
        raise Failure(f"{quoted(folder)} is too long for a domain socket path")
    missing = missing_parts(folder)
    existing = os.path.dirname(missing[-1]) if missing else folder
    if not os.path.isdir(existing):
        raise Refusal(f"not a folder: {quoted(existing)}" + (f", in the path of {quoted(given)}" if missing else ""))
    if not os.access(existing, os.W_OK | os.X_OK):
        raise Refusal(f"{quoted(existing)} is read-only for this user: give a folder it may write in")

def name_of(number, group=False):
    try:
        return grp.getgrgid(number).gr_name if group else pwd.getpwuid(number).pw_name
    except KeyError:
        raise Failure(f"user or group {number} has no name, which cupsd's configuration needs") from None

class Start:
    """One start of a folder: what it made and holds, so that every way out undoes exactly that."""

    def __init__(self, given, folder, options):
        self.given, self.folder, self.options, self.record, self.locks = given, folder, options, Record("start"), []
        self.cupsd = None

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def run(self):
        self.take_folder()
        for step in (self.write_sandbox, self.start_cupsd, self.wait_for_cupsd):
            pause()
            step()
        # Started: whatever comes from here on, the start exits 0.
        remove(self.path(RECORD))
        close_all(self.locks)

    def take_folder(self):
        """The folder locked, with its record: an existing one as it is, a new one made."""
        deadline = time.monotonic() + LOCK_LIMIT
        while not (self.take_existing() if os.path.lexists(self.folder) else self.make_folder()):
            if time.monotonic() >= deadline:
                raise waited_out(self.folder)
            pause(0.05)

    def take_existing(self):
        """The folder locked and judged; False where it no longer is there once locked."""
        held = lock(self.folder, self.busy)
        if held is None:
            return False
        self.locks.append(held)
        left = undo_killed(self.folder, keep_folder=True)
        if left is not None:
            # What the killed start made is this one's to undo now.
            self.record.state, self.record.made = left.state, left.made
            self.locks += lock_parents(left.made, self.folder)
        else:
            pid, cupsd = known_cupsd(self.folder, "this start", "it was left alone")
            if cupsd is not None:
                raise Failure(f"a scheduler already runs on {quoted(self.folder)} (cupsd {pid})")
            self.record.state = "sandbox" if is_sandbox(self.folder) else None if os.listdir(self.folder) else "empty"
            if self.record.state is None:
                # The sandbox rewrites its own subfolders: it starts only in a new folder or its own.
                raise Refusal(f"{quoted(self.given)} ({quoted(self.folder)}) is neither empty nor a sandbox folder "
                              f"(a sandbox folder holds conf/cups-files.conf): give a new or empty folder")
        self.record.write(self.folder)
        return True

    def make_folder(self):
        """The path made whole, locked, under a temporary name, then moved; False where another came first."""
        missing = missing_parts(self.folder)
        making, top = making_name(missing[-1]), os.path.dirname(missing[-1])
        held = lock(top)
        try:
            if held is None or os.path.lexists(missing[-1]):
                return False
            remove(making)
            record = Record("start", "new", missing[::-1])
            for path in record.made:
                try:
                    os.mkdir(making + path[len(missing[-1]):])
                except OSError as error:
                    raise Failure(f"could not make the folder {quoted(path)}: {error.strerror}") from None
                self.locks.append(lock(making + path[len(missing[-1]):]))
            record.write(making + self.folder[len(missing[-1]):])
            os.rename(making, missing[-1])
            # Only what is in place is the start's to undo.
            self.record = record
            return True
        except BaseException:
            remove(making)
            raise
        finally:
            if held is not None:
                os.close(held)

    def busy(self):
        if os.path.exists(self.path(RECORD)):
            raise Failure(f"another start of {quoted(self.folder)} is under way; it was left alone")

    def write_sandbox(self):
        options = self.options
        if not options.filter:
            options.filter = os.path.join(REPO, "tests", "cups", "qmvmon-standin.sh")
            say("no qmvmon given, installing the pass-through stand-in")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = int(options.port or probe.getsockname()[1])
        user = (os.environ.get("QV_CUPS_USER", "") or "lp") if os.geteuid() == 0 else name_of(os.getuid())
        try:
            account = pwd.getpwnam(user)
        except KeyError:
            raise Failure(f"no such user: {quoted(user)} (QV_CUPS_USER)") from None
        try:
            os.chmod(self.folder, 0o755)
        except OSError as error:
            raise Failure(f"could not open {quoted(self.folder)} to cupsd's programs (chmod 0755): "
                          f"{error.strerror}") from None
        if os.geteuid() == 0 and run_helper(["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}",
                                             "--clear-groups", "test", "-x", self.folder])[0] != 0:
            raise Failure(f"{quoted(self.folder)} must be reachable by user {user} (the filters read the "
                          f"spooled jobs there); use a folder under /tmp")
        pause()
        self.link_system_files("bin", SYSTEM_BIN, ("filter", "backend"))
        for kind in ("filter", "backend"):
            self.link_system_files(os.path.join("bin", kind), os.path.join(SYSTEM_BIN, kind), ())
        programs = [(options.filter, "filter", "qmvmon")] + (
            [(options.usb_backend, "backend", os.path.basename(options.usb_backend))] if options.usb_backend else [])
        for source, kind, name in programs:
            # The name may be a link to the system's own program of that name (an installed qmvmon):
            # the copy replaces the link, never writes through it.
            remove(self.path("bin", kind, name))
            # cupsd runs filters and backends only when root owns them and no one else may write them.
            shutil.copyfile(source, self.path("bin", kind, name))
            os.chmod(self.path("bin", kind, name), 0o755)
            if os.geteuid() == 0:
                os.chown(self.path("bin", kind, name), 0, 0)
        if options.model_dir:
            self.link_system_files("data", SYSTEM_DATA, ("model",))
            os.rmdir(self.path("data", "model"))
            os.symlink(os.path.abspath(options.model_dir), self.path("data", "model"))
        pause()
        for part in [("conf", "ppd"), ("conf", "ssl"), ("spool", "tmp"), ("log",), ("cache",), ("state",), ("home",)]:
            os.makedirs(self.path(*part), exist_ok=True)
        with open(os.path.join(REPO, "filter", "ppd", "qmvprint.ppd"), encoding="utf-8", errors="surrogateescape") as ppd:
            make_model = "\n".join(re.findall(r'(?m)^\*NickName: *"(.*)"', ppd.read()))
        write_text(self.path("conf", "cups-files.conf"), CUPS_FILES_CONF.format(
            dir=self.folder, data_dir=self.path("data") if options.model_dir else SYSTEM_DATA, user=user,
            group=name_of(account.pw_gid, group=True), make_model=make_model,
            system_group="root" if os.geteuid() == 0 else name_of(os.getgid(), group=True)))
        write_text(self.path("conf", "cupsd.conf"), CUPSD_CONF.format(
            dir=self.folder, port=self.port, retry_interval=options.retry_interval, kill_delay=options.kill_delay))
        # The ipptool request behind wait-job.
        write_text(self.path("conf", "job-state.test"), JOB_STATE_TEST)
        write_text(self.path("port"), f"{self.port}\n")
        remove(self.path("cupsd.sock"))
        write_text(self.path("log", "error_log"), "")

    def link_system_files(self, folder, system, own):
        """FOLDER anew: the system's files as they are, an empty folder for each of OWN."""
        remove(self.path(folder))
        os.makedirs(self.path(folder))
        for name in sorted(os.listdir(system)):
            if not name.startswith(".") and name not in own:
                os.symlink(os.path.join(system, name), self.path(folder, name))
        for name in own:
            os.mkdir(self.path(folder, name))

    def start_cupsd(self):
        """cupsd in its pid file before it runs (a shell holds its place), deaf to SIGINT and SIGQUIT."""
        ready, go = os.pipe()
        output = os.open(self.path("log", "cupsd.out"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            # No cupsd -t first: FatalErrors config refuses the same at its start, shown below.
            self.cupsd = subprocess.Popen(
                ["/bin/sh", "-c", "trap '' INT QUIT; read -r _ && exec \"$0\" \"$@\" </dev/null", CUPSD, "-f",
                 "-c", self.path("conf", "cupsd.conf"), "-s", self.path("conf", "cups-files.conf")],
                stdin=ready, stdout=output, stderr=output, cwd=self.folder, preexec_fn=in_child)
            write_text(self.path("cupsd.pid"), f"{self.cupsd.pid}\n")
            os.write(go, b"\n")
        finally:
            close_all((ready, go, output))

    def wait_for_cupsd(self):
        """Until cupsd answers, then fails the start for an address it could not take."""
        deadline = time.monotonic() + ANSWER_LIMIT
        while True:
            self.fail_if_cupsd_ended()
            # lpstat -r exits 0 either way: its words tell.
            if pathlib.Path(self.path("cupsd.sock")).is_socket() and run_helper(
                    ["lpstat", "-r"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                    env=dict(client_environment(self.folder), LC_ALL="C"))[1] == b"scheduler is running\n":
                break
            if time.monotonic() >= deadline:
                raise Failure(f"cupsd did not answer within {ANSWER_LIMIT} s")
            pause(0.1)
        self.fail_if_cupsd_ended()
        unheard = re.findall(r"(?m)^E \[[^]]*\] (Unable to open listen socket for address (\S+) .*)$",
                             self.log("error_log"))
        if unheard:
            raise Failure("cupsd was stopped: it does not listen on " + ", ".join(
                f"{address} ({reason})" for reason, address in unheard))

    def log(self, name, lines=0):
        return "\n".join(read_text(self.path("log", name), "replace").splitlines()[-lines:])

    def fail_if_cupsd_ended(self):
        if self.cupsd.poll() is not None:
            raise Failure("cupsd ended at start: " + "\n\n".join(
                f"==> {self.path('log', name)} <==\n{self.log(name, 20)}" for name in ("error_log", "cupsd.out")))

    def undo(self):
        """Ends what the start began and removes what it made, whole: signals stay held meanwhile."""
        if self.cupsd is not None:
            try:
                # Its own child: its pid stays its own until waited for.
                end_cupsd(Cupsd(self.cupsd.pid, None), nap=time.sleep)
                self.cupsd.wait()
            except Failure as failure:
                say(str(failure))
            remove_run_files(self.folder)
        self.record.remove_made(self.folder)
        close_all(self.locks)

def run_helper(command, **arguments):
    """A program's exit status (None: killed after ASK_LIMIT s, as on every way out) and piped output."""
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, preexec_fn=in_child, **arguments) as helper:
        deadline = time.monotonic() + ASK_LIMIT
        try:
            while helper.poll() is None and time.monotonic() < deadline:
                pause(deadline - time.monotonic())
        finally:
            status = helper.poll()
            if status is None:
                helper.kill()
        return status, helper.stdout and helper.stdout.read(64)

def cmd_start(given, *options):
    options = start_options(options)
    folder = resolve(given)
    check_start_folder(folder, given)
    start = Start(given, folder, options)
    try:
        start.run()
    except BaseException as error:
        if isinstance(error, OSError):
            say(f"could not write the sandbox in {quoted(folder)}: {error.strerror}")
        elif not isinstance(error, Interrupted):
            report(error)
        start.undo()
        try:
            # A signal that came meanwhile ends the start all the same.
            pause()
        except Interrupted as later:
            error = error if isinstance(error, Interrupted) else later
        if isinstance(error, Interrupted):
            die_of(error.args[0])
        return getattr(error, "status", 1)
    return 0

def cmd_stop(given):
    folder = resolve(given)
    missing = missing_parts(folder)
    if missing and os.path.lexists(making_name(missing[-1])):
        # A start killed while it made the folder's path left it under its temporary name.
        top = lock(os.path.dirname(missing[-1]))
        try:
            if os.path.lexists(making_name(missing[-1])):
                say(f"a start of {quoted(folder)} ended before it had made it: removing what it left")
                remove(making_name(missing[-1]))
                return 0
        finally:
            close_all([top] if top is not None else [])
    if not os.path.isdir(folder):
        raise Refusal(f"no such folder: {quoted(given)}")
    waited = []

    def busy():
        if not waited:
            waited.append(os.path.exists(os.path.join(folder, RECORD)))
            say(f"a start or stop of {quoted(folder)} is under way: waiting for it to end (at most {LOCK_LIMIT} s)")

    held = lock(folder, busy, "nothing was stopped")
    # A start that failed while this waited removed what it made: nothing is left to stop.
    if held is None:
        if any(waited) and not os.path.lexists(folder):
            return 0
        raise Failure(f"{quoted(folder)} was moved or removed meanwhile; it was left alone")
    try:
        left = undo_killed(folder, keep_folder=False)
        if (left is not None or any(waited)) and not is_sandbox(folder):
            return 0
        # Only a sandbox's own files are removed: any other folder is left as it is.
        sandbox_dir(given)
        pid, cupsd = known_cupsd(folder, "the stop", "it was left running, and the pid file kept")
        if cupsd is not None:
            # A stop that a signal ends before cupsd has is finished by the next start or stop.
            Record("stop", "sandbox").write(folder)
            # cupsd stops its running jobs (their filters and backends) before it exits.
            end_cupsd(cupsd)
        remove_run_files(folder, ended=cupsd is not None)
        remove(os.path.join(folder, RECORD))
        if pid is not None and cupsd is None:
            raise Failure(f"no cupsd of {quoted(folder)} runs where its pid file says (process {pid}): it ended on "
                          f"its own, or another program took its pid")
        return 0
    finally:
        os.close(held)

def cmd_status(given):
    _, cupsd = named_cupsd(sandbox_dir(given))
    print(f"running {cupsd.pid}" if isinstance(cupsd, Cupsd) else "stopped")
    return 0 if isinstance(cupsd, Cupsd) else 1

def client_environment(folder):
    # Clients must not pick up a user's own lpoptions or client.conf.
    env = dict(os.environ, CUPS_SERVER=os.path.join(folder, "cupsd.sock"), HOME=os.path.join(folder, "home"))
    return {name: value for name, value in env.items() if name not in ("CUPS_USER", "CUPS_ENCRYPTION")}

def cmd_add_queue(given, name=None, uri=None, ppd=None):
    folder = sandbox_dir(given)
    if not name or not uri:
        raise Refusal("add-queue needs a queue name and a device URI")
    if not isinstance(named_cupsd(folder)[1], Cupsd):
        raise Failure(f"no scheduler runs on {quoted(folder)}")
    ppd = ppd or os.path.join(REPO, "filter", "ppd", "qmvprint.ppd")
    return subprocess.run(["lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd, "-o", "printer-is-shared=false"],
                          env=client_environment(folder)).returncode

def cmd_env(given):
    folder = sandbox_dir(given)
    port = read_text(os.path.join(folder, "port")).rstrip("\n")
    text = "".join(f"export {name}={quoted(value, always=True)}\n" for name, value in [
        ("CUPS_SERVER", os.path.join(folder, "cupsd.sock")), ("QV_CUPS_PORT", port),
        ("QV_CUPS_ERROR_LOG", os.path.join(folder, "log", "error_log"))])
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))
    return 0

# A job a filter failed stays processing-stopped; a held one waits for an operator.
SETTLED = ("completed", "aborted", "canceled", "processing-stopped", "pending-held")

def cmd_wait_job(given, job="", seconds="60"):
    folder = sandbox_dir(given)
    if not re.fullmatch(r"[0-9]{1,9}", job):
        raise Refusal(f"wait-job needs a job number: {quoted(job)}")
    if not re.fullmatch(r"[0-9]{1,6}", seconds):
        raise Refusal(f"wait-job needs a whole number of seconds: {quoted(seconds)}")
    # Through its domain socket (CUPS takes a host that starts with "/" for a socket's path, each byte
    # but the URI's plain characters %-encoded): whatever holds the TCP port may be another scheduler.
    host = urllib.parse.quote(os.fsencode(os.path.join(folder, "cupsd.sock")), safe="")
    deadline = time.monotonic() + int(seconds)
    while True:
        try:
            said = subprocess.run(["ipptool", "-T", "5", "-c", f"ipp://{host}/jobs/{job}",
                                   os.path.join(folder, "conf", "job-state.test")],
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

COMMANDS = {"stop": (cmd_stop, 1), "add-queue": (cmd_add_queue, 4), "env": (cmd_env, 1),
            "wait-job": (cmd_wait_job, 3), "status": (cmd_status, 1), "start": (cmd_start, None)}

def report(error):
    if isinstance(error, OSError):
        say(f"{error.strerror}: {quoted(error.filename)}" if error.filename else str(error))
    elif isinstance(error, Exception):
        say(str(error) if isinstance(error, (Failure, Refusal)) else f"{type(error).__name__}: {error}")
    if isinstance(error, Refusal):
        usage = __doc__.split("\n\n")[1].splitlines()
        print("usage:\n" + "\n".join(" " + line for line in usage), file=sys.stderr, flush=True)

def run(arguments):
    if arguments and arguments[0] in ("-h", "--help"):
        # Nothing after it is taken for a command: --help x is as much a mistake as x alone.
        if len(arguments) != 1:
            raise Refusal(f"{arguments[0]} takes nothing after it, not {' '.join(map(quoted, arguments[1:]))}")
        print(__doc__, end="")
        return 0
    if len(arguments) < 2:
        raise Refusal("a command and a folder are needed")
    # An empty argument is a mistake, never a value left to its default.
    if "" in arguments:
        raise Refusal(f"an empty argument in: {' '.join(map(quoted, arguments))}")
    command, rest = arguments[0], arguments[1:]
    if command not in COMMANDS:
        raise Refusal(f"unknown command: {quoted(command)}")
    function, most = COMMANDS[command]
    if most is not None and len(rest) > most:
        raise Refusal(f"too many arguments for {command} (at most {most}): {' '.join(map(quoted, rest))}")
    return function(*rest)

def main():
    try:
        if sys.argv[1:2] in (["start"], ["stop"]):
            # One that came while the program loaded ends it before it begins.
            pause()
        else:
            # Every other command ends of a signal as any program does, quietly.
            if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
                signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            in_child()
        return run(sys.argv[1:])
    except Interrupted as interrupted:
        die_of(interrupted.args[0])
    except (Failure, Refusal, OSError) as error:
        report(error)
        return getattr(error, "status", 1)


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
    sys.exit(main())
