#!/usr/bin/env bash
# Throughput and memory of the print filter qmvmon, printing into printer-sim on a loopback address.
#
#   filter/bench/qmvmon-bench.sh [build-dir] [job-MiB]
#
# Prints, for one job (256 MiB unless given):
#   - MB/s of secure printing over the TCP print channel (a printer older than 2.0.0), of secure
#     printing in-band over the network (frames on standard output through CUPS's own socket
#     backend, answers on the back channel), in-band over USB (the same through the USB test
#     backend qvusbtest), and of COMPAT pass-through (the job copied through to the raw port);
#   - this machine's SM4-ECB speed as `openssl speed -elapsed -evp sm4-ecb` measures it in the same
#     run, and the ratio of each secure path to the limit of a synchronous block protocol, half that
#     speed (each block is encrypted by the filter and then decrypted by the printer before the next
#     goes). Both are timed by the clock on the wall: without -elapsed openssl counts its own
#     processor seconds, which on a busy machine overstates the limit and understates the ratio;
#   - the processor time of qmvmon and of printer-sim per job, and qmvmon's share of one core over
#     the job, to tell the filter's cost from the printer's;
#   - qmvmon's peak resident memory for the job and for a job four times as large, and its minor
#     page faults per job (memory taken fresh from the system: a buffer allocated per block shows
#     here long before it shows in the rate).
# Figures only: it never fails on a value. Run by hand; it needs the built qmvmon, printer-sim and
# qvusbtest, CUPS's socket backend, and a few GiB of free space in $TMPDIR. QMVMON_BENCH_ADDRESS
# sets printer-sim's loopback address (default 127.0.0.79).
# Exit status: 0 figures shown, 1 a run failed, 2 a command line or address it cannot use (an
# argument given empty, or an address printer-sim cannot listen on), with nothing measured.
set -euo pipefail

# This script's own file, through any links: the repository is the one it lies in.
script=$(readlink -f "${BASH_SOURCE[0]}")
repo=$(dirname "$(dirname "$(dirname "$script")")")
source "$repo/scripts/command-line.sh"
# A command line it cannot use is refused, naming what is wrong, with exit status 2.
refuse() {
    echo "qmvmon-bench: $*" >&2
    echo "usage: filter/bench/qmvmon-bench.sh [build-dir] [job-MiB]   (--help tells more)" >&2
    exit 2
}
case ${1:-} in
-h | --help)
    [ $# -eq 1 ] || refuse "--help takes nothing after it"
    show_usage "$script"
    exit 0
    ;;
-*) refuse "unknown option: $1" ;;
esac
[ $# -le 2 ] || refuse "two arguments at most, not $#: $(quoted_arguments "$@")"
# An argument given empty is refused, not taken for one left out.
[ $# -eq 0 ] || [ -n "$1" ] || refuse "build-dir is empty: give a build folder, or nothing for $repo/build"
build=${1:-$repo/build}
[ -d "$build" ] || refuse "no such build folder: $build"
build=$(cd "$build" && pwd)
job_mib=256
[ $# -lt 2 ] || job_mib=$2
[[ $job_mib =~ ^[0-9]{1,5}$ ]] && [ "$job_mib" -ge 1 ] || refuse "job-MiB needs a whole number from 1 to 99999: $job_mib"
address=${QMVMON_BENCH_ADDRESS:-127.0.0.79}
is_loopback_address "$address" ||
    refuse "QMVMON_BENCH_ADDRESS needs a loopback address (127.0.0.0/8, each number 0 to 255): $address"

qmvmon=$build/filter/qmvmon
simulator=$build/simulator/printer-sim
usb_backend=$build/tests/cups/qvusbtest
socket_backend=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/backend/socket
for program in "$qmvmon" "$simulator" "$usb_backend" "$socket_backend" /usr/bin/time; do
    [ -x "$program" ] || { echo "qmvmon-bench: missing $program (build qmvmon, printer-sim and qvusbtest)" >&2; exit 2; }
done
ticks=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/qmvmon-bench-XXXXXX")
simulator_pid=
cleanup() {
    if [ -n "$simulator_pid" ]; then
        kill "$simulator_pid" 2>/dev/null || true
        wait "$simulator_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The printer in one mode; every run gets a fresh one, so that its output folder starts empty.
start_printer() {
    stop_printer
    rm -rf "$work/printer"
    mkdir -p "$work/printer"
    "$simulator" --address "$address" --output "$work/printer" --ready-file "$work/printer.ready" "$@" \
        >"$work/printer.log" 2>&1 &
    simulator_pid=$!
    for _ in $(seq 500); do
        [ -f "$work/printer.ready" ] && return 0
        kill -0 "$simulator_pid" 2>/dev/null || break
        sleep 0.02
    done
    local status=0
    if kill -0 "$simulator_pid" 2>/dev/null; then
        stop_printer
    else
        wait "$simulator_pid" || status=$?
        simulator_pid=
    fi
    echo "qmvmon-bench: printer-sim did not start on $address:" >&2
    cat "$work/printer.log" >&2
    # printer-sim's own status 2: an address it cannot listen on, a setting the bench cannot use.
    [ "$status" -ne 2 ] || refuse "QMVMON_BENCH_ADDRESS $address cannot be used (taken, or not this machine's): give another"
    exit 1
}

# printer-sim's processor seconds so far, in $printer_cpu.
printer_time() {
    local fields
    read -r -a fields <"/proc/$simulator_pid/stat"
    # utime and stime, counted after the command name (which has no spaces here).
    printer_cpu=$(echo "scale=2; (${fields[13]} + ${fields[14]}) / $ticks" | bc -l)
}

stop_printer() {
    if [ -n "$simulator_pid" ]; then
        kill "$simulator_pid" 2>/dev/null || true
        wait "$simulator_pid" 2>/dev/null || true
        simulator_pid=
    fi
    rm -f "$work/printer.ready"
}

now() { date +%s.%N; }

# run_filter <input command> <backend: none|socket|usb>: runs qmvmon as a queue's last filter, its
# standard output either to a backend (which sends it to the printer's raw port and hands the
# printer's answers back on the back channel, as cupsd connects them) or to /dev/null; leaves the
# seconds in $elapsed, qmvmon's processor seconds in $cpu, its peak RSS (KiB) in $peak, its minor
# page faults in $faults and printer-sim's processor seconds in $printer_cpu.
run_filter() {
    local input=$1 backend=$2
    local fifo=$work/back-channel
    rm -f "$fifo" "$work/time" "$work/filter.log"
    mkfifo "$fifo"
    local started
    started=$(now)
    case $backend in
    socket)
        # fd 3: the back channel (the backend writes, the filter reads); fd 4, the side channel,
        # answers nothing here, so the backend stops asking it.
        bash -c "$input" |
            DEVICE_URI="socket://$address:9100" /usr/bin/time -f "%M %U %S %R" -o "$work/time" \
                "$qmvmon" 1 bench job.prn 1 "" 3<"$fifo" 2>"$work/filter.log" |
            DEVICE_URI="socket://$address:9100/?snmp=false" "$socket_backend" 1 bench job.prn 1 "" \
                3>"$fifo" 4</dev/null 2>"$work/backend.log"
        ;;
    usb)
        bash -c "$input" |
            DEVICE_URI="socket://$address:9100" /usr/bin/time -f "%M %U %S %R" -o "$work/time" \
                "$qmvmon" 1 bench job.prn 1 "" 3<"$fifo" 2>"$work/filter.log" |
            DEVICE_URI="qvusbtest://$address:9100/?mod=STANDARD" "$usb_backend" 1 bench job.prn 1 "" \
                3>"$fifo" 2>"$work/backend.log"
        ;;
    *)
        bash -c "$input" |
            DEVICE_URI="socket://$address:9100" /usr/bin/time -f "%M %U %S %R" -o "$work/time" \
                "$qmvmon" 1 bench job.prn 1 "" 3<"$fifo" 2>"$work/filter.log" >/dev/null &
        local filter=$!
        exec {hold}>"$fifo" # a back channel that stays silent
        wait "$filter"
        exec {hold}>&-
        ;;
    esac
    elapsed=$(echo "$(now) - $started" | bc -l)
    printer_time
    read -r peak user system faults < <(tail -n 1 "$work/time")
    cpu=$(echo "$user + $system" | bc -l)
    if ! grep -q 'result="Job completed successfully"' "$work/filter.log"; then
        echo "qmvmon-bench: the job failed:" >&2
        tail -n 20 "$work/filter.log" >&2
        exit 1
    fi
}

mb_per_s() { echo "scale=1; $1 / 1000000 / $2" | bc -l; }

# An address printer-sim cannot listen on is refused before the job is made.
start_printer
stop_printer

bytes=$((job_mib * 1024 * 1024))
echo "qmvmon-bench: a ${job_mib} MiB job, printer-sim on $address"
head -c "$bytes" /dev/urandom >"$work/job.prn"
one="cat '$work/job.prn'"
four="cat '$work/job.prn' '$work/job.prn' '$work/job.prn' '$work/job.prn'"

# Each secure path: rate, qmvmon CPU, printer-sim CPU and peak, under a name.
declare -A rate filter_cpu sim_cpu peak_rss minor_faults
measure() {
    local name=$1 backend=$2
    shift 2
    start_printer "$@"
    run_filter "$one" "$backend"
    rate[$name]=$(mb_per_s "$bytes" "$elapsed")
    filter_cpu[$name]=$cpu
    sim_cpu[$name]=$printer_cpu
    peak_rss[$name]=$peak
    minor_faults[$name]=$faults
    share[$name]=$(echo "scale=0; 100 * $cpu / $elapsed" | bc -l)
    cmp -s "$work/job.prn" "$work/printer/job-1.prn" ||
        echo "qmvmon-bench: warning: the printer stored other bytes ($name)" >&2
}
declare -A share

measure tcp none --server-version server-1.9.9-1
measure network socket
measure usb usb
measure compat usb --mode COMPAT
stop_printer

start_printer --server-version server-1.9.9-1
run_filter "$four" none
tcp_peak_four=$peak
start_printer
run_filter "$four" usb
usb_peak_four=$peak
stop_printer

# The largest block size of `openssl speed`, in 1000s of bytes per second of wall-clock time.
sm4_k=$(openssl speed -elapsed -seconds 3 -evp sm4-ecb 2>/dev/null | awk '/^SM4-ECB/ {v = $NF} END {sub(/k$/, "", v); print v}')
sm4_rate=$(echo "scale=1; $sm4_k / 1000" | bc -l)
limit=$(echo "scale=2; $sm4_rate / 2" | bc -l)

line() {
    printf '%-44s %7s MB/s   qmvmon CPU %5s s (%3s%% of a core)   printer-sim CPU %5s s   peak RSS %6s KiB   minor faults %7s\n' \
        "$1" "${rate[$2]}" "${filter_cpu[$2]}" "${share[$2]}" "${sim_cpu[$2]}" "${peak_rss[$2]}" "${minor_faults[$2]}"
}
line "secure, TCP print channel" tcp
line "secure, in-band, network (socket backend)" network
line "secure, in-band, USB (qvusbtest backend)" usb
line "COMPAT pass-through (qvusbtest backend)" compat
printf '%-44s %7s MB/s\n' "openssl speed -elapsed -evp sm4-ecb (largest)" "$sm4_rate"
printf '%-44s %7s MB/s\n' "synchronous block limit (half of SM4)" "$limit"
for name in tcp network usb; do
    printf '%-44s %7s\n' "ratio $name / limit (goal >= 0.85)" "$(echo "scale=2; ${rate[$name]} / $limit" | bc -l)"
done
printf '%-44s %7s KiB (%d MiB)   %s KiB (%d MiB)\n' "peak RSS, TCP (goal <= 16384, flat)" \
    "${peak_rss[tcp]}" "$job_mib" "$tcp_peak_four" "$((4 * job_mib))"
printf '%-44s %7s KiB (%d MiB)   %s KiB (%d MiB)\n' "peak RSS, USB in-band (goal <= 16384, flat)" \
    "${peak_rss[usb]}" "$job_mib" "$usb_peak_four" "$((4 * job_mib))"
