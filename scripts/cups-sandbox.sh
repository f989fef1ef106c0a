#!/usr/bin/env bash
# A private CUPS scheduler for tests and the demo: its own configuration, spool, logs and
# programs under one folder, its own loopback port and domain socket. It never touches the
# machine's cupsd, its queues or /etc/cups.
#
#   cups-sandbox.sh start <dir> [--filter PATH] [--usb-backend PATH] [--port N] [--retry-interval S]
#                                [--model-dir PATH] [--kill-delay S]
#   cups-sandbox.sh stop <dir>
#   cups-sandbox.sh add-queue <dir> <name> <device-uri> [PPD]
#   cups-sandbox.sh env <dir>                  (use as: eval "$(cups-sandbox.sh env <dir>)")
#   cups-sandbox.sh wait-job <dir> <job-id> [seconds]
#   cups-sandbox.sh status <dir>
#   cups-sandbox.sh --help
#
# start installs PATH (or $QV_QMVMON; else the pass-through stand-in from tests/cups) as the
# filter qmvmon and PATH (or $QV_USB_BACKEND) as the backend for its file name's URI scheme,
# e.g. build/tests/cups/qvusbtest for qvusbtest://127.0.0.1:9100/?mod=COMPAT queues. Run as root,
# cupsd runs filters and backends as $QV_CUPS_USER (lp); run as another user, as that user.
# --model-dir (or $QV_CUPS_MODEL_DIR) makes the PPDs under PATH the scheduler's models, for
# lpinfo -m and lpadmin -m (e.g. an installed tree's share/ppd).
# add-queue uses filter/ppd/qmvprint.ppd unless given a PPD. cupsd sets no PRINTER_MAKE_AND_MODEL
# for filters; the sandbox sets it to that PPD's NickName for every job. For printer-sim give
# socket://ADDR:9100/?snmp=false: it answers no SNMP, for which the socket backend would wait about
# 4 s on every job.
# The queues are set up as the README asks of administrators, so that a printer restart loses no
# job: error policy retry-job (a job whose backend failed is held and sent again after S seconds,
# $QV_CUPS_RETRY_INTERVAL or 30, at most 5 times) and job files kept (a stopped or aborted job can
# be restarted with lp -i N -H restart). A job that a filter failed stays processing-stopped; the
# queue goes on with the next.
# wait-job waits until the job settles and prints its state (completed, aborted, canceled,
# processing-stopped or pending-held) and its reasons; it succeeds only for completed. A job held
# for a retry (its backend failed) has not settled: cupsd sends it again after the retry interval.
# --kill-delay sets how long cupsd lets a cancelled job's programs run before it kills them
# (JobKillDelay; 5 s here, CUPS's own default is 30 s).
# start succeeds only once its cupsd answers on the domain socket and listens on the port (--port N,
# $QV_CUPS_PORT, or else a free one): a port that another program holds fails the start, which stops
# the cupsd it began and names the port with cupsd's reason. The commands ask the sandbox's own cupsd
# only, through its domain socket.
# Logs: <dir>/log/error_log (LogLevel debug).
# A command line it cannot use (an unknown option, an empty or extra argument, a port outside 1 to
# 65535, a program or folder that is not there, a folder that is not a sandbox's, stop included) is
# refused with exit status 2 and a message that names it, before anything is written or removed; a
# start that fails later, or that a signal ends before it has started (Ctrl-C, a hang-up, kill), ends
# the cupsd it began and removes what it made in a new or empty folder. Other failures exit 1.
# A sandbox is one folder by its real path, whatever links, ".." or parts not yet made lead to it:
# stop by any name, or after a rename, ends its cupsd, and start by any name while it runs, or while
# another start of it is under way, is refused. A stop whose pid file names no cupsd of the folder says
# so and fails. A start that a signal ends dies of it (or exits 128 + its number); one ignored when
# the start began (SIGINT, SIGQUIT in a script's background) it cannot catch. --help (alone) shows
# this text.
set -euo pipefail
shopt -s extglob

# This script's own file, through any links: the repository is the one it lies in.
script=$(readlink -f "${BASH_SOURCE[0]}")
repo=$(dirname "$(dirname "$script")")
source "$repo/scripts/command-line.sh"
system_bin=/usr/lib/cups
# A domain socket path must fit in sun_path (108 bytes with the terminating zero).
max_socket_path=107
# Every wait on cupsd has its own bound, by the clock, and names itself when it runs out: answering
# once started (each question ask_limit), stopping on TERM, going after KILL.
answer_limit=20
ask_limit=5
stop_limit=10
kill_limit=5

die() {
    echo "cups-sandbox: $*" >&2
    exit 1
}

# A command line the script cannot use: says what is wrong and how it is used, exit status 2.
refuse() {
    echo "cups-sandbox: $*" >&2
    echo "usage:" >&2
    sed -n '/^#   cups-sandbox.sh/,/^#$/p' "$script" | sed -e '/^#$/d' -e 's/^#//' >&2
    exit 2
}

# A folder by its real path, whatever links its name goes through: one sandbox has one name, so that
# every command finds the cupsd that another name of the folder started.
absolute_dir() {
    [ -n "${1:-}" ] || refuse "a folder is needed"
    [ -d "$1" ] || refuse "no such folder: $1"
    readlink -f -- "$1"
}

# A folder that start has made a sandbox of.
sandbox_dir() {
    local dir
    dir=$(absolute_dir "${1:-}")
    [ -f "$dir/conf/cups-files.conf" ] || refuse "$1 is not a sandbox folder (cups-sandbox.sh start makes one)"
    echo "$dir"
}

# The value of option $1 (the next argument, $2): present and not another option.
option_value() {
    [ $# -ge 2 ] && [ -n "$2" ] && [[ $2 != --* ]] || refuse "$1 needs a value"
}

# A TCP port: a whole number from 1 to 65535.
check_port() {
    [[ $2 =~ ^[0-9]{1,5}$ ]] && [ $((10#$2)) -ge 1 ] && [ $((10#$2)) -le 65535 ] ||
        refuse "$1 needs a port number from 1 to 65535: $2"
}

# The waits below read /proc with the shell's own commands: on a loaded machine every program a poll
# starts costs a good part of a second, taken from the cupsd it waits on.
pid_of() {
    local dir=$1 pid
    pid=$(pid_file_pid "$dir") || return 1
    # Only a cupsd that runs on this folder's configuration counts: the pid may have been reused.
    runs_on_sandbox "$pid" "$dir" || return 1
    echo "$pid"
}

# The number that the sandbox DIR's pid file holds.
pid_file_pid() {
    local pid
    read -r pid 2>/dev/null <"$1/cupsd.pid" || return 1
    [[ $pid =~ ^[0-9]{1,9}$ ]] || return 1
    echo "$pid"
}

# Whether process PID is a cupsd of the sandbox DIR, by whatever name it was given or the folder has
# now: one started on its configuration (the same file decides, not the text of its path), or one
# whose output goes to the folder's log/cupsd.out, which a start gives it and which stays the same file
# when the folder is renamed (its command line keeps the name it was started by).
runs_on_sandbox() {
    local pid=$1 dir=$2 arguments i
    mapfile -d '' arguments 2>/dev/null <"/proc/$pid/cmdline" || return 1
    for ((i = 0; i + 1 < ${#arguments[@]}; i++)); do
        if [ "${arguments[i]}" = -c ]; then
            if [ "${arguments[i + 1]}" -ef "$dir/conf/cupsd.conf" ] || [ "/proc/$pid/fd/1" -ef "$dir/log/cupsd.out" ]; then
                still_running "$pid"
                return
            fi
            return 1
        fi
    done
    return 1
}

# Whether process PID runs and is a cupsd, whatever its configuration.
is_cupsd() {
    local name
    read -r name 2>/dev/null <"/proc/$1/comm" && [ "$name" = cupsd ] && still_running "$1"
}

# Every cupsd that runs on the configuration of the sandbox DIR, one pid a line: the one its pid file
# names, and any that a start under another name of the folder began.
sandbox_cupsds() {
    local dir=$1 file pid
    for file in /proc/[0-9]*/comm; do
        pid=${file#/proc/}
        pid=${pid%/comm}
        is_cupsd "$pid" || continue
        ! runs_on_sandbox "$pid" "$dir" || echo "$pid"
    done
    return 0
}

# Which of the addresses it was given cupsd PID does not listen on, one a line: its loopback port and
# its domain socket. Only sockets cupsd itself holds count: another program on the port answers as
# well as cupsd would.
unheard_addresses() {
    local dir=$1 pid=$2 port=$3 owned tcp=no unix=no table local_address state inode flags path
    # cupsd's own sockets, as its descriptors name them: socket:[INODE].
    owned=" $(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l ' 2>/dev/null) "
    printf -v port '%04X' "$port"
    # Each table is taken in whole reads first: read a line at a time, every read walks the kernel's
    # table again to its offset, and the sockets other programs close meanwhile shift lines out of
    # view. cupsd's own tables: the network namespace it runs in.
    IFS= read -r -d '' table <"/proc/$pid/net/tcp" || true
    # 127.0.0.1 in the kernel's byte order, either one; 0A is a socket that listens.
    while read -r _ local_address _ state _ _ _ _ _ inode _; do
        case $local_address in "0100007F:$port" | "7F000001:$port") ;; *) continue ;; esac
        [ "$state" = 0A ] && [[ $owned == *" socket:[$inode] "* ]] && tcp=yes
    done <<<"$table"
    IFS= read -r -d '' table <"/proc/$pid/net/unix" || true
    while read -r _ _ _ flags _ _ inode path; do
        [ "$path" = "$dir/cupsd.sock" ] && [ "$flags" = 00010000 ] && [[ $owned == *" socket:[$inode] "* ]] && unix=yes
    done <<<"$table"
    [ $tcp = yes ] || echo "127.0.0.1:$((16#$port))"
    [ $unix = yes ] || echo "$dir/cupsd.sock"
}

# The domain socket PATH as the host of an ipp:// URI: CUPS takes a host that starts with "/" for a
# socket's path, each byte but the URI's plain characters %-encoded.
socket_uri_host() {
    local LC_ALL=C path=$1 host='' i c
    for ((i = 0; i < ${#path}; i++)); do
        c=${path:i:1}
        case $c in
        [A-Za-z0-9._~-]) host+=$c ;;
        *) printf -v c '%%%02X' "'$c" && host+=$c ;;
        esac
    done
    echo "$host"
}

client_env() {
    local dir=$1
    export CUPS_SERVER="$dir/cupsd.sock"
    # Clients must not pick up a user's own lpoptions or client.conf.
    export HOME="$dir/home"
    unset CUPS_USER CUPS_ENCRYPTION
}

free_port() {
    /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Filters and backends run as the configured user; cupsd itself needs root to switch to it,
# otherwise everything runs as the caller.
run_user() {
    if [ "$EUID" -eq 0 ]; then
        echo "${QV_CUPS_USER:-lp}"
    else
        id -un
    fi
}

check_reachable() {
    local dir=$1 user=$2
    [ "$EUID" -eq 0 ] || return 0
    if ! setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- test -x "$dir"; then
        die "$dir must be reachable by user $user (the filters read the spooled jobs there); use a folder under /tmp"
    fi
}

install_program() {
    local source=$1 target=$2
    [ -f "$source" ] || die "no such program: $source"
    # cupsd runs filters and backends only when root owns them and no one else may write them.
    install -m 0755 "$source" "$target"
    if [ "$EUID" -eq 0 ]; then
        chown root:root "$target"
    fi
}

write_server_bin() {
    local dir=$1 filter=$2 usb_backend=$3
    rm -rf "${dir:?}/bin"
    mkdir -p "$dir/bin/filter" "$dir/bin/backend"
    # The system's programs as they are; filter and backend get our own programs beside them.
    ln -s "$system_bin"/!(filter|backend) "$dir/bin/"
    ln -s "$system_bin"/filter/* "$dir/bin/filter/"
    ln -s "$system_bin"/backend/* "$dir/bin/backend/"
    install_program "$filter" "$dir/bin/filter/qmvmon"
    if [ -n "$usb_backend" ]; then
        install_program "$usb_backend" "$dir/bin/backend/$(basename "$usb_backend")"
    fi
}

# The system's data folder as it is, with PATH as its model folder.
write_data_dir() {
    local dir=$1 models=$2
    rm -rf "${dir:?}/data"
    mkdir -p "$dir/data"
    ln -s /usr/share/cups/!(model) "$dir/data/"
    ln -s "$models" "$dir/data/model"
}

write_config() {
    local dir=$1 port=$2 user=$3 retry_interval=$4 data_dir=${5:-/usr/share/cups} kill_delay=${6:-5} group system_group make_model
    group=$(id -gn "$user")
    make_model=$(sed -n 's/^\*NickName: *"\(.*\)"/\1/p' "$repo/filter/ppd/qmvprint.ppd")
    if [ "$EUID" -eq 0 ]; then
        system_group=root
    else
        system_group=$(id -gn)
    fi
    mkdir -p "$dir/conf/ppd" "$dir/conf/ssl" "$dir/spool/tmp" "$dir/log" "$dir/cache" "$dir/state" "$dir/home"

    cat >"$dir/conf/cups-files.conf" <<EOF
ServerRoot $dir/conf
ServerBin $dir/bin
ServerKeychain $dir/conf/ssl
DataDir $data_dir
DocumentRoot /usr/share/cups/doc-root
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
Printcap $dir/state/printcap
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
LogFilePerm 0644
User $user
Group $group
SystemGroup $system_group
PeerCred on
FileDevice No
CreateSelfSignedCerts no
FatalErrors config listen log
# cupsd itself gives filters no make and model; qmvmon reads it for the job ticket.
SetEnv PRINTER_MAKE_AND_MODEL $make_model
EOF

    cat >"$dir/conf/cupsd.conf" <<EOF
LogLevel debug
MaxLogSize 0
Listen 127.0.0.1:$port
Listen $dir/cupsd.sock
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
JobRetryInterval $retry_interval
PreserveJobHistory Yes
PreserveJobFiles Yes
JobKillDelay $kill_delay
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
EOF
    # The ipptool request behind wait-job.
    cat >"$dir/conf/job-state.test" <<'EOF'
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
EOF
    echo "$port" >"$dir/port"
}

cmd_start() {
    local dir filter=${QV_QMVMON:-} usb_backend=${QV_USB_BACKEND:-} port=${QV_CUPS_PORT:-} user started unheard running
    local model_dir=${QV_CUPS_MODEL_DIR:-} data_dir=/usr/share/cups
    local retry_interval=${QV_CUPS_RETRY_INTERVAL:-30} kill_delay=5
    [ -n "${1:-}" ] || refuse "start needs a folder"
    local given=$1
    # What each value is called, should it be refused: the option, or else the variable it came from.
    local filter_name=QV_QMVMON usb_backend_name=QV_USB_BACKEND port_name=QV_CUPS_PORT
    local model_dir_name=QV_CUPS_MODEL_DIR retry_interval_name=QV_CUPS_RETRY_INTERVAL
    shift
    # The whole command line is checked before anything is written.
    while [ $# -gt 0 ]; do
        case $1 in
        --filter | --usb-backend | --port | --model-dir | --retry-interval | --kill-delay) option_value "$@" ;;
        *) refuse "unknown option: $1" ;;
        esac
        case $1 in
        --filter) filter=$2 filter_name=$1 ;;
        --usb-backend) usb_backend=$2 usb_backend_name=$1 ;;
        --port) port=$2 port_name=$1 ;;
        --model-dir) model_dir=$2 model_dir_name=$1 ;;
        --retry-interval) retry_interval=$2 retry_interval_name=$1 ;;
        --kill-delay) kill_delay=$2 ;;
        esac
        shift 2
    done
    [ -z "$port" ] || check_port "$port_name" "$port"
    [[ $retry_interval =~ ^[0-9]{1,6}$ ]] ||
        refuse "$retry_interval_name needs a whole number of seconds: $retry_interval"
    [[ $kill_delay =~ ^[0-9]{1,6}$ ]] || refuse "--kill-delay needs a whole number of seconds: $kill_delay"
    if [ -n "$filter" ]; then
        [ -f "$filter" ] || refuse "$filter_name: no such program: $filter"
    fi
    if [ -n "$usb_backend" ]; then
        [ -f "$usb_backend" ] || refuse "$usb_backend_name: no such program: $usb_backend"
    fi
    if [ -n "$model_dir" ]; then
        [ -d "$model_dir" ] || refuse "$model_dir_name: no such folder: $model_dir"
    fi
    # Every check judges the folder the name resolves to, through links and "..", a part not yet made
    # included: what is made and written is that folder, never the text of its name.
    dir=$(readlink -m -- "$given")
    [ ! -e "$dir" ] || [ -d "$dir" ] || refuse "not a folder: $given"
    # A start that ends before it has started (a failure, or a signal from a terminal or kill) ends
    # the cupsd it began and leaves behind none of what it made: the folders it created (start_fresh
    # is the first of them), or the contents of the empty folder it was given.
    start_fresh= start_existed=yes start_dir= start_pid= start_undone= start_waited=
    trap undo_start EXIT
    for signal in HUP INT QUIT TERM PIPE ALRM USR1 USR2; do
        # shellcheck disable=SC2064 # each trap names its own signal
        trap "start_interrupted $signal" "$signal"
    done
    if [ ! -d "$dir" ]; then
        local made=$dir
        while [ ! -e "$(dirname "$made")" ]; do
            made=$(dirname "$made")
        done
        mkdir -p "$(dirname "$dir")" || die "could not make the folder $dir"
        # Made here, or by a start of the same folder just before: that one's then, not this one's.
        if mkdir "$dir" 2>/dev/null; then
            start_existed=no start_fresh=$made
        else
            [ -d "$dir" ] || die "could not make the folder $dir"
        fi
    fi
    # One start of a folder at a time, from its checks to its end: the lock is the folder's own (it
    # goes with the folder under any name) and ends with this process; cupsd is not given it.
    exec {start_lock}<"$dir"
    if ! flock -n "$start_lock"; then
        # What this start made the other one uses.
        start_fresh=
        die "another start of $dir is under way; it was left alone"
    fi
    if [ "$start_existed" = yes ]; then
        # Any cupsd on the folder's configuration, whatever name of the folder started it.
        running=$(pid_of "$dir" || sandbox_cupsds "$dir")
        [ -z "$running" ] || die "a scheduler already runs on $dir (cupsd $(echo $running))"
        if [ -z "$(ls -A "$dir")" ]; then
            start_fresh=$dir
        elif [ ! -f "$dir/conf/cups-files.conf" ]; then
            # The sandbox rewrites its own subfolders: it starts only in a new folder or its own.
            refuse "$given ($dir) is neither empty nor a sandbox folder (a sandbox folder holds conf/cups-files.conf): give a new or empty folder"
        fi
    fi
    start_dir=$dir
    [ ${#dir} -le $((max_socket_path - 11)) ] || die "$dir is too long for a domain socket path"
    if [ -z "$filter" ]; then
        filter=$repo/tests/cups/qmvmon-standin.sh
        echo "cups-sandbox: no qmvmon given, installing the pass-through stand-in" >&2
    fi
    [ -n "$port" ] || port=$(free_port)
    user=$(run_user)
    chmod 0755 "$dir"
    check_reachable "$dir" "$user"

    write_server_bin "$dir" "$filter" "$usb_backend"
    if [ -n "$model_dir" ]; then
        write_data_dir "$dir" "$(cd "$model_dir" && pwd)"
        data_dir=$dir/data
    fi
    write_config "$dir" "$port" "$user" "$retry_interval" "$data_dir" "$kill_delay"
    rm -f "$dir/cupsd.sock"
    : >"$dir/log/error_log"

    # No separate check of the configuration (cupsd -t): it reads all of it once more, a second or
    # more on busy cores, and cupsd refuses the same at its start (FatalErrors config), shown below.
    /usr/sbin/cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" </dev/null >"$dir/log/cupsd.out" 2>&1 {start_lock}<&- &
    started=$!
    start_pid=$started
    echo "$started" >"$dir/cupsd.pid"

    # The new process may not have become cupsd yet: it counts as ended only once it has exited,
    # and it has started once it answers on its socket (lpstat -r exits 0 either way: its words tell).
    client_env "$dir"
    local deadline=$((SECONDS + answer_limit))
    while :; do
        if ! still_running "$started"; then
            wait "$started" 2>/dev/null || true
            start_pid=ended
            rm -f "$dir/cupsd.pid" "$dir/cupsd.sock"
            die "cupsd ended at start: $(tail -n 20 "$dir/log/error_log" "$dir/log/cupsd.out")"
        fi
        if [ -S "$dir/cupsd.sock" ] && scheduler_answers "$dir" "$start_lock"; then
            # It answers once it has tried every address: one it could not take fails the start.
            # Even whole reads can miss a line where the kernel's table changed between two of
            # them, so an address not seen is looked for again; one cupsd could not take stays so.
            local looks
            for looks in 1 2 3 4 5 6 7 8 9 10; do
                unheard=$(unheard_addresses "$dir" "$started" "$port")
                [ -n "$unheard" ] || break
                waited sleep 0.05
            done
            [ -z "$unheard" ] || end_unheard_start "$dir" "$started" "$unheard"
            trap - EXIT HUP INT QUIT TERM PIPE ALRM USR1 USR2
            return 0
        fi
        [ $SECONDS -lt $deadline ] || break
        waited sleep 0.1
    done
    # What this start began does not outlive its failure.
    end_cupsd "$started" || true
    start_pid=ended
    rm -f "$dir/cupsd.pid" "$dir/cupsd.sock"
    die "cupsd did not answer within $answer_limit s"
}

# Runs a command of a start's wait on cupsd in the background and waits for it with the wait
# builtin, which a trapped signal ends at once. Run in the foreground or in a command substitution,
# a command that ends just as a SIGINT comes can make bash lose that signal (the start would wait
# out its bound on cupsd) or spin on it. A start's undo ends the command it was waiting for; each
# ends within its bound (ask_limit) of itself.
waited() {
    "$@" &
    start_waited=$!
    wait "$start_waited" || true
    start_waited=
}

# Whether the cupsd of the sandbox DIR says it runs, asked with the start's LOCK descriptor closed.
scheduler_answers() {
    local dir=$1 lock=$2 answer=
    LC_ALL=C waited timeout --foreground "$ask_limit" lpstat -r >"$dir/log/lpstat.out" 2>/dev/null {lock}<&-
    IFS= read -r -d '' answer <"$dir/log/lpstat.out" || true
    [ "$answer" = $'scheduler is running\n' ]
}

# Ends the cupsd PID that a start began and that does not listen on the ADDRESSES (one a line), and
# fails, naming each with cupsd's reason from its log (the log goes with a folder the start made).
end_unheard_start() {
    local dir=$1 pid=$2 addresses=$3 address reason unheard=
    end_cupsd "$pid" || true
    start_pid=ended
    rm -f "$dir/cupsd.pid" "$dir/cupsd.sock"
    while read -r address; do
        reason=$(grep -F "Unable to open listen socket for address $address " "$dir/log/error_log" | tail -n 1) ||
            reason="no reason in its log"
        unheard+="${unheard:+, }$address (${reason#E \[*\] })"
    done <<<"$addresses"
    die "cupsd was stopped: it does not listen on $unheard"
}

# After a start that ended before it had started: ends the cupsd it began (cupsd ignores the SIGINT
# of a terminal, started in the background of a script, and reloads on SIGHUP), then removes the
# folders it created (start_fresh is the first of them), or empties the folder it was given empty.
# Runs whole and once (the EXIT trap after a signal's finds it done): a signal meanwhile waits for it
# (end_cupsd bounds it). Succeeds whatever status the command a signal cut had left.
undo_start() {
    trap '' HUP INT QUIT TERM PIPE ALRM USR1 USR2
    [ -z "$start_undone" ] || return 0
    start_undone=yes
    # Not waited for: after a trap cut the wait on it, bash can wait on it where it has gone.
    [ -z "$start_waited" ] || kill -TERM "$start_waited" 2>/dev/null || true
    # A signal may come between the background start of cupsd and the line that keeps its pid: $!
    # holds it then (cupsd is the first program a start runs in the background).
    local pid=${start_pid:-${!:-}}
    if [ -n "$pid" ] && [ "$pid" != ended ]; then
        end_cupsd "$pid" || true
        rm -f "$start_dir/cupsd.pid" "$start_dir/cupsd.sock"
    fi
    if [ -z "$start_fresh" ]; then
        return 0
    elif [ "$start_existed" = yes ]; then
        find "$start_fresh" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
    else
        rm -rf "$start_fresh"
    fi
    return 0
}

# A start that a signal ended: undone, then it ends of the same signal, as its caller expects (or,
# where bash holds that signal back while its trap runs, with exit status 128 + its number).
start_interrupted() {
    undo_start || true
    trap - EXIT "$1"
    kill -s "$1" $$
    exit $((128 + $(kill -l "$1")))
}

# Ends cupsd PID: TERM, again each second, and KILL after $stop_limit s; fails if it outlives even
# that. cupsd looks for a TERM only between its waits: one that comes just before it goes to sleep
# stays unseen until its next event, which may be a day away, but the next TERM wakes it. Ended once
# it is gone or a zombie: the init that adopted it reaps it when it will.
end_cupsd() {
    local pid=$1 deadline=$((SECONDS + stop_limit)) again=$((SECONDS + 1))
    kill -TERM "$pid" 2>/dev/null || return 0
    while still_running "$pid"; do
        if [ $SECONDS -ge $deadline ]; then
            echo "cups-sandbox: cupsd $pid did not stop within $stop_limit s, killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
            deadline=$((SECONDS + kill_limit))
            while still_running "$pid"; do
                [ $SECONDS -lt $deadline ] || die "cupsd $pid still runs $kill_limit s after SIGKILL"
                sleep 0.1
            done
            break
        fi
        if [ $SECONDS -ge $again ]; then
            kill -TERM "$pid" 2>/dev/null || true
            again=$((SECONDS + 1))
        fi
        sleep 0.1
    done
    # Reaps it when this shell started it.
    wait "$pid" 2>/dev/null || true
}

# Processes cupsd started for this sandbox carry its ServerRoot in their environment.
sandbox_children() {
    local dir=$1 files status=0 file
    files=$(timeout "$stop_limit" grep -lzxF "CUPS_SERVERROOT=$dir/conf" /proc/[0-9]*/environ 2>/dev/null) ||
        status=$?
    [ "$status" -ne 124 ] || die "could not read the processes' environments within $stop_limit s"
    for file in $files; do
        file=${file#/proc/}
        echo "${file%/environ}"
    done
}

cmd_stop() {
    local dir pid named ended= others children
    # Only a sandbox's own files are removed: any other folder is left as it is.
    dir=$(sandbox_dir "${1:-}")
    named=$(pid_file_pid "$dir") || named=
    if pid=$(pid_of "$dir"); then
        # cupsd stops its running jobs (their filters and backends) before it exits.
        end_cupsd "$pid"
        ended=$pid
    fi
    # A cupsd on this folder that its pid file does not name: a start through another name of the
    # folder began it (before a start refused that).
    others=$(sandbox_cupsds "$dir")
    for pid in $others; do
        echo "cups-sandbox: ending cupsd $pid, which runs on $dir without its pid file naming it" >&2
        end_cupsd "$pid"
    done
    # A cupsd that had to be killed leaves its jobs' filters and backends behind.
    # Assigned apart from its declaration: a search that ran out of time ends the stop with its message.
    children=$(sandbox_children "$dir")
    mapfile -t children <<<"$children"
    [ -n "${children[0]}" ] || children=()
    if [ ${#children[@]} -gt 0 ]; then
        echo "cups-sandbox: ending leftover job processes ${children[*]}" >&2
        kill -KILL "${children[@]}" 2>/dev/null || true
    fi
    # A cupsd that the pid file names but whose files this user may not see (another user's) may still
    # be the folder's: the pid file stays for a stop that can tell.
    if [ -n "$named" ] && [ -z "$ended" ] && is_cupsd "$named" && ! readlink "/proc/$named/fd/1" >/dev/null 2>&1; then
        die "cupsd $named, which the pid file of $dir names, runs, but the stop cannot tell that it is this" \
            "folder's: it was left running, and the pid file kept${others:+; ended instead: cupsd $(echo $others)}"
    fi
    rm -f "$dir/cupsd.pid" "$dir/cupsd.sock"
    # A pid file that names no cupsd of this folder: the stop cannot tell that it stopped what ran.
    if [ -n "$named" ] && [ -z "$ended" ]; then
        die "no cupsd of $dir runs where its pid file says (process $named): it ended on its own, or another" \
            "program took its pid${others:+; ended instead: cupsd $(echo $others)}"
    fi
}

cmd_add_queue() {
    local dir name=${2:-} uri=${3:-} ppd=${4:-$repo/filter/ppd/qmvprint.ppd}
    dir=$(sandbox_dir "${1:-}")
    if [ -z "$name" ] || [ -z "$uri" ]; then
        refuse "add-queue needs a queue name and a device URI"
    fi
    pid_of "$dir" >/dev/null || die "no scheduler runs on $dir"
    client_env "$dir"
    lpadmin -p "$name" -E -v "$uri" -P "$ppd" -o printer-is-shared=false
}

cmd_env() {
    local dir
    dir=$(sandbox_dir "${1:-}")
    echo "export CUPS_SERVER='$dir/cupsd.sock'"
    echo "export QV_CUPS_PORT='$(cat "$dir/port" 2>/dev/null)'"
    echo "export QV_CUPS_ERROR_LOG='$dir/log/error_log'"
}

cmd_wait_job() {
    local dir job=${2:-} timeout=${3:-60} uri deadline out state reasons
    dir=$(sandbox_dir "${1:-}")
    [[ $job =~ ^[0-9]{1,9}$ ]] || refuse "wait-job needs a job number: $job"
    [[ $timeout =~ ^[0-9]{1,6}$ ]] || refuse "wait-job needs a whole number of seconds: $timeout"
    # Through its domain socket: whatever holds the TCP port may be another scheduler.
    uri="ipp://$(socket_uri_host "$dir/cupsd.sock")/jobs/$job"
    deadline=$((SECONDS + timeout))
    while :; do
        out=$(ipptool -T 5 -c "$uri" "$dir/conf/job-state.test" 2>&1 | sed -n 2p) || true
        state=${out%%,*}
        reasons=${out#*,}
        reasons=${reasons//\"/}
        # cupsd holds a job whose backend failed until the retry interval is over, then sends it again.
        if [ "$state" = pending-held ] && [[ ,$reasons, == *,resources-are-not-ready,* ]]; then
            state=retrying
        fi
        case $state in
        # A job that a filter failed stays processing-stopped; a held one waits for an operator.
        completed | aborted | canceled | processing-stopped | pending-held)
            echo "$state $reasons"
            [ "$state" = completed ]
            return
            ;;
        esac
        if [ $SECONDS -ge $deadline ]; then
            echo "timeout ${out:-no answer}"
            return 1
        fi
        sleep 0.2
    done
}

cmd_status() {
    local dir pid
    dir=$(sandbox_dir "${1:-}")
    if pid=$(pid_of "$dir"); then
        echo "running $pid"
    else
        echo "stopped"
        return 1
    fi
}

case ${1:-} in
-h | --help)
    # Nothing after it is taken for a command: --help x is as much a mistake as x alone.
    [ $# -eq 1 ] || refuse "$1 takes nothing after it, not $(quoted_arguments "${@:2}")"
    show_usage "$script"
    exit 0
    ;;
esac
[ $# -ge 2 ] || refuse "a command and a folder are needed"
# Every argument is a name, a folder, a number or a program: an empty one is a mistake, never a
# value left to its default.
for argument in "$@"; do
    [ -n "$argument" ] || refuse "an empty argument in: $(quoted_arguments "$@")"
done
command=$1
shift
# at_most N ARGS...: the command's arguments after the command itself, N at most.
at_most() {
    local most=$1
    shift
    [ $# -le "$most" ] || refuse "too many arguments for $command (at most $most): $(quoted_arguments "$@")"
}
case $command in
start) cmd_start "$@" ;;
stop) at_most 1 "$@" && cmd_stop "$@" ;;
add-queue) at_most 4 "$@" && cmd_add_queue "$@" ;;
env) at_most 1 "$@" && cmd_env "$@" ;;
wait-job) at_most 3 "$@" && cmd_wait_job "$@" ;;
status) at_most 1 "$@" && cmd_status "$@" ;;
*) refuse "unknown command: $command" ;;
esac
