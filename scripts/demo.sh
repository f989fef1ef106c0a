#!/usr/bin/env bash
# Prints one document securely, end to end, on this machine alone: installs what is missing,
# builds qmvmon and printer-sim, starts printer-sim and a private cupsd with one queue that has
# qmvmon as its last filter (set up as the README asks of administrators: a printer restart loses
# no job), prints the document (or a generated test page), waits for the job and shows where it
# arrived. Stops everything it started; the files stay for a look.
#
#   scripts/demo.sh [FILE]            (as root, or as a user with sudo for missing packages)
#
# FILE is a readable regular file that is not empty (an empty argument is refused: it is no FILE
# left out). It waits for the job as long as the job moves on (its state changes, its filters work,
# the printer takes bytes), showing the job's state and the bytes printer-sim has taken, and gives
# up once nothing has moved for QV_DEMO_WAIT seconds.
# Exit status: 0 printed, 1 failed, 2 a command line or setting it cannot use (nothing started).
# --help shows this text.
#
# Environment: QV_BUILD_DIR (default build), QV_DEMO_ADDRESS (printer-sim's loopback address,
# 127.0.0.0/8, default 127.0.0.80), QV_DEMO_SERVER_VERSION (the printer's version, NAME-X.Y.Z-BUILD:
# e.g. server-1.9.9-1 for a printer that takes the job over the TCP print channel instead of
# in-band; default server-2.4.0-1), QV_DEMO_WAIT (seconds without progress before it gives up on the
# job, default 120).
set -euo pipefail

# This script's own file, through any links: the repository is the one it lies in.
script=$(readlink -f "${BASH_SOURCE[0]}")
repo=$(dirname "$(dirname "$script")")
source "$repo/scripts/command-line.sh"
build=${QV_BUILD_DIR:-build}
case $build in /*) ;; *) build=$repo/$build ;; esac
address=${QV_DEMO_ADDRESS:-127.0.0.80}
server_version=${QV_DEMO_SERVER_VERSION:-server-2.4.0-1}
queue=secure
python=/usr/bin/python3

wait_limit=${QV_DEMO_WAIT:-120}

usage() {
    show_usage "$script"
    exit 0
}
# A command line or setting it cannot use: named, and nothing started.
refuse() {
    echo "demo: $*" >&2
    echo "usage: scripts/demo.sh [FILE]   (scripts/demo.sh --help tells more)" >&2
    exit 2
}

[ $# -le 1 ] || refuse "one document at most, not $#: $(quoted_arguments "$@")"
# An empty argument is no document left out: a script whose variable came out empty must not print
# the test page in its place.
[ $# -eq 0 ] || [ -n "$1" ] || refuse "an empty argument: give a document, or none for the test page"
document=${1:-}
case $document in
-h | --help) usage ;;
-*) refuse "unknown option: $document" ;;
esac
if [ -n "$document" ]; then
    if [ -d "$document" ]; then
        refuse "$document is a folder, not a document"
    elif [ ! -e "$document" ]; then
        refuse "no such file: $document"
    elif [ ! -f "$document" ]; then
        refuse "$document is not a regular file (a device, a pipe or a socket): give a document"
    elif [ ! -r "$document" ]; then
        refuse "cannot read $document"
    elif [ ! -s "$document" ]; then
        refuse "$document is empty: there is nothing to print"
    fi
fi
[[ $wait_limit =~ ^[0-9]{1,6}$ ]] && [ "$wait_limit" -gt 0 ] ||
    refuse "QV_DEMO_WAIT needs a whole number of seconds above 0: $wait_limit"
is_loopback_address "$address" ||
    refuse "QV_DEMO_ADDRESS needs an IPv4 loopback address (127.0.0.0/8, each number 0 to 255): $address"
is_printer_version "$server_version" ||
    refuse "QV_DEMO_SERVER_VERSION needs a version in the printer's form NAME-X.Y.Z-BUILD (e.g. server-1.9.9-1): $server_version"
[ ! -e "$build" ] || [ -d "$build" ] || refuse "QV_BUILD_DIR is not a folder: $build"

step() { printf '  %-44s' "$*"; }
ok() { echo "${1:-ok}"; }
fail() {
    echo "FAILED"
    echo "demo: $1" >&2
    [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 25 "$2" >&2
    echo "demo: what this run made and logged is kept in $work" >&2
    exit 1
}

# Under /tmp: the filter user (lp) must reach the spooled job there.
work=$(mktemp -d /tmp/qv-demo-XXXXXX)
chmod 0755 "$work"
sim_pid=
sim_stop_limit=5
# What the demo started ends on every way out: an error, the end, or a signal from a terminal or kill
# (printer-sim, started in the background of a script, ignores the SIGINT of Ctrl-C). It runs whole:
# a signal meanwhile waits for it, and each of its waits has a bound.
cleanup() {
    trap '' HUP INT QUIT TERM PIPE ALRM USR1 USR2
    # A signal may come between printer-sim's start and the line that keeps its pid: $! holds it then
    # (printer-sim is the only program the demo runs in the background).
    local pid=${sim_pid:-${!:-}} deadline=$((SECONDS + sim_stop_limit))
    if [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; then
        while still_running "$pid" && [ $SECONDS -lt $deadline ]; do
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    # A start that a signal cut has ended its own cupsd; any other the stop ends.
    bash "$repo/scripts/cups-sandbox.sh" stop "$work/cups" >/dev/null 2>&1 || true
    return 0
}
trap cleanup EXIT
for signal in HUP INT QUIT TERM PIPE ALRM USR1 USR2; do
    # shellcheck disable=SC2064 # each trap names its own signal
    trap "exit $((128 + $(kill -l "$signal")))" "$signal"
done

echo "qvprint demo: one job through CUPS and qmvmon into the printer simulator"

step "packages"
bash "$repo/scripts/install-deps.sh" >"$work/install.log" 2>&1 || fail "installing packages failed" "$work/install.log"
ok

step "build qmvmon and printer-sim ($(basename "$build")/)"
[ -x "$build/filter/qmvmon" ] || printf '(the first build takes a few minutes) '
{
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$build" -j "$(nproc)" --target qmvmon printer-sim
} >"$work/build.log" 2>&1 || fail "the build failed (log: $work/build.log)" "$work/build.log"
ok

if [ -z "$document" ]; then
    document=$work/test-page.txt
    {
        echo "qvprint test page"
        echo
        echo "Printed securely by qmvmon on $(hostname) at $(date '+%Y-%m-%d %H:%M:%S')."
        echo "The job left CUPS as SM4-encrypted RPC blocks; printer-sim stored what it received."
    } >"$document"
fi

step "printer-sim on $address"
"$build/simulator/printer-sim" --address "$address" --output "$work/printer" --ready-file "$work/printer.ready" \
    --server-version "$server_version" >"$work/printer.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [ -f "$work/printer.ready" ] || ! kill -0 "$sim_pid" 2>/dev/null && break
    sleep 0.1
done
[ -f "$work/printer.ready" ] || fail "printer-sim did not start (is $address taken? set QV_DEMO_ADDRESS)" "$work/printer.log"
ok

step "private cupsd, queue $queue"
bash "$repo/scripts/cups-sandbox.sh" start "$work/cups" --filter "$build/filter/qmvmon" >"$work/cups.log" 2>&1 &&
    bash "$repo/scripts/cups-sandbox.sh" add-queue "$work/cups" "$queue" "socket://$address:9100/?snmp=false" >>"$work/cups.log" 2>&1 ||
    fail "the private cupsd did not start" "$work/cups.log"
ok
eval "$(bash "$repo/scripts/cups-sandbox.sh" env "$work/cups")"
export HOME=$work/cups/home

step "lp -d $queue $(basename "$document")"
# lp's own words say why it refuses a document.
lp_said=$(lp -d "$queue" "$document" 2>&1) || fail "lp refused the job: $lp_said"
job=$(sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p' <<<"$lp_said")
[ -n "$job" ] || fail "lp gave no job number: $lp_said"
ok "job $job"

# The processes cupsd runs for this sandbox (the job's filters and backend): the processor time
# they have taken, in clock ticks, then their names.
job_work() {
    local file total=0 names= fields
    for file in $(grep -lzxF "CUPS_SERVERROOT=$work/cups/conf" /proc/[0-9]*/environ 2>/dev/null); do
        fields=$(sed -e 's/^.*) //' "${file%environ}stat" 2>/dev/null | cut -d' ' -f12,13) || continue
        [ -z "$fields" ] || total=$((total + ${fields% *} + ${fields#* }))
        names+=" $(cat "${file%environ}comm" 2>/dev/null || true)"
    done
    echo "$total$names"
}

# The job's own lines of cupsd's log, for a failure to show (the whole log is mostly its polls).
job_log() {
    grep -F "[Job $job] " "$QV_CUPS_ERROR_LOG" >"$work/job.log" 2>/dev/null || true
    echo "$work/job.log"
}

# The job is waited for as long as it moves on: its state, its programs' work or the printer's bytes.
# A line when what it shows changes (at most every 2 s), and every 10 s while it works on.
step "waiting for job $job"
echo "(gives up after ${wait_limit} s without progress, QV_DEMO_WAIT)"
moved=$SECONDS
last=
last_shown=
shown=0
while :; do
    status=0
    state=$(bash "$repo/scripts/cups-sandbox.sh" wait-job "$work/cups" "$job" 1 2>"$work/wait.err") || status=$?
    if [ $status -eq 0 ]; then
        break
    fi
    case $status:$state in
    1:timeout*) state=${state#timeout } ;;
    1:*) fail "job $job ended $state (log: $QV_CUPS_ERROR_LOG)" "$(job_log)" ;;
    *) fail "cannot ask cupsd for job $job: $(cat "$work/wait.err")" ;;
    esac
    bytes=$({ stat -c %s "$work/printer"/job-*.prn 2>/dev/null || true; } | awk '{ total += $1 } END { print total + 0 }')
    busy=$(job_work)
    if [ "$state $bytes $busy" != "$last" ]; then
        last="$state $bytes $busy"
        moved=$SECONDS
    fi
    if { [ "$state $bytes" != "$last_shown" ] && [ $((SECONDS - shown)) -ge 2 ]; } || [ $((SECONDS - shown)) -ge 10 ]; then
        shown=$SECONDS
        last_shown="$state $bytes"
        reasons=
        [[ $state != *,* ]] || reasons=${state#*,}
        programs=${busy#* }
        [ "$programs" != "$busy" ] || programs="(none)"
        printf '    job %s: %s%s, %s bytes taken by the printer; running: %s\n' "$job" \
            "${state%%,*}" "${reasons:+ ($reasons)}" "$bytes" "$programs"
    fi
    if [ $((SECONDS - moved)) -ge "$wait_limit" ]; then
        fail "job $job made no progress for $wait_limit s (the limit QV_DEMO_WAIT): $state, $bytes bytes taken by the printer (log: $QV_CUPS_ERROR_LOG)" "$(job_log)"
    fi
done
step "job $job"
ok "${state%% *}"

# The printer's record of the job whose ticket names this CUPS job.
PYTHONPATH="$repo/scripts" "$python" - "$work/printer" "$job" "$QV_CUPS_ERROR_LOG" <<'EOF'
import glob, hashlib, json, os, re, subprocess, sys
from cupslog import job_texts

output, job, error_log = sys.argv[1], sys.argv[2], sys.argv[3]
stored = None
for ticket in sorted(glob.glob(os.path.join(output, "job-*.xml"))):
    if re.search(rf"<CJobID>{job}</CJobID>", open(ticket, encoding="utf-8").read()):
        stored = ticket[:-len(".xml")]
if stored is None:
    sys.exit(f"demo: printer-sim holds no ticket for job {job}")
record = json.load(open(stored + ".json"))
data = open(stored + ".prn", "rb").read()
calls = [json.loads(line) for line in open(os.path.join(output, "calls.jsonl")) if line.strip()]
blocks = [c["method"] for c in calls if c.get("jobID") == record["jobID"]].count("submitJobData")
texts = job_texts(open(error_log, encoding="utf-8", errors="replace").read(), job)
# The filters cupsd chose for the job's type ("-" passes on unchanged): the last is qmvmon, whatever the type.
steps = [found for found in (re.match(r"(\S+) \((\S+) to \S+, cost -?\d+\)$", text) for text in texts) if found]
chain = [found.group(1) for found in steps if found.group(1) != "-"]
# One job per run: the whole log is its story, from the mode check to the logout.
methods = [c["method"] for c in calls]
story = [m for i, m in enumerate(methods) if i == 0 or m != methods[i - 1]]

print()
print("Where it arrived")
print(f"  stored job   {stored}.prn")
print(f"  size         {len(data)} bytes in {blocks} encrypted block{'s' if blocks != 1 else ''}"
      f" ({record['mode']}, print port {record['port']})")
print(f"  sha256       {hashlib.sha256(data).hexdigest()}")
if steps:
    print(f"  filters      {' -> '.join(chain)} (the document as {steps[0].group(2)})")
print(f"  calls        {', '.join(story)}")
print(f"  ticket       {stored}.xml")
pretty = subprocess.run(["xmllint", "--format", stored + ".xml"], capture_output=True, text=True)
for line in (pretty.stdout or open(stored + ".xml", encoding="utf-8").read()).splitlines()[1:]:
    print("    " + line)
print(f"  audit line   {error_log}")
for text in texts:
    if text.startswith("[monitor@"):
        print("    " + text)
EOF

echo
echo "Stopped printer-sim and cupsd. Everything is kept in $work (remove it with rm -rf)."
