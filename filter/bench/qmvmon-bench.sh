#!/usr/bin/env bash
# Throughput and memory of the print filter qmvmon, printing into printer-sim on a loopback address.
#
#   filter/bench/qmvmon-bench.sh [build-dir] [job-MiB]
#
# Prints, for one job (256 MiB unless given):
#   - MB/s of secure printing over the TCP print channel (a printer older than 2.0.0), of secure
#     printing in-band (frames on standard output through a socket backend, answers on the back
#     channel), and of COMPAT pass-through (the job copied through to the printer's raw port);
#   - this machine's SM4-ECB speed as `openssl speed -evp sm4-ecb` measures it in the same run, and
#     the ratio of secure printing to the limit of a synchronous block protocol, half that speed
#     (each block is encrypted by the filter and then decrypted by the printer before the next goes);
#   - qmvmon's own processor time per job (user and system), to tell its share from the printer's;
#   - qmvmon's peak resident memory for the job and for a job four times as large.
# Figures only: it never fails on a value. Run by hand; it needs the built qmvmon, printer-sim and
# qvusbtest, and a few GiB of free space in $TMPDIR.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
job_mib=${2:-256}
address=${QMVMON_BENCH_ADDRESS:-127.0.0.79}

qmvmon=$build/filter/qmvmon
simulator=$build/simulator/printer-sim
backend=$build/tests/cups/qvusbtest
for program in "$qmvmon" "$simulator" "$backend" /usr/bin/time; do
    [ -x "$program" ] || { echo "qmvmon-bench: missing $program (build qmvmon, printer-sim and qvusbtest)" >&2; exit 2; }
done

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
    echo "qmvmon-bench: printer-sim did not start:" >&2
    cat "$work/printer.log" >&2
    exit 1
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

# run_filter <input command> <with backend: yes|no>: runs qmvmon as a queue's last filter, its
# standard output either to the socket backend (which relays to the raw port and answers on the
# back channel) or to /dev/null; leaves the seconds in $elapsed, qmvmon's processor seconds in $cpu
# and its peak RSS (KiB) in $peak.
run_filter() {
    local input=$1 with_backend=$2
    local fifo=$work/back-channel
    rm -f "$fifo" "$work/time" "$work/filter.log"
    mkfifo "$fifo"
    local started
    started=$(now)
    if [ "$with_backend" = yes ]; then
        # cupsd's back channel: the backend writes fd 3, the filter reads its fd 3.
        bash -c "$input" |
            DEVICE_URI="socket://$address:9100" /usr/bin/time -f "%M %U %S" -o "$work/time" \
                "$qmvmon" 1 bench job.prn 1 "" 3<"$fifo" 2>"$work/filter.log" |
            DEVICE_URI="qvusbtest://$address:9100/?mod=STANDARD" "$backend" 1 bench job.prn 1 "" \
                3>"$fifo" 2>"$work/backend.log"
    else
        bash -c "$input" |
            DEVICE_URI="socket://$address:9100" /usr/bin/time -f "%M %U %S" -o "$work/time" \
                "$qmvmon" 1 bench job.prn 1 "" 3<"$fifo" 2>"$work/filter.log" >/dev/null &
        local filter=$!
        exec {hold}>"$fifo" # a back channel that stays silent
        wait "$filter"
        exec {hold}>&-
    fi
    elapsed=$(echo "$(now) - $started" | bc -l)
    read -r peak user system < <(tail -n 1 "$work/time")
    cpu=$(echo "$user + $system" | bc -l)
    if ! grep -q 'result="Job completed successfully"' "$work/filter.log"; then
        echo "qmvmon-bench: the job failed:" >&2
        tail -n 20 "$work/filter.log" >&2
        exit 1
    fi
}

mb_per_s() { echo "scale=1; $1 / 1000000 / $2" | bc -l; }

bytes=$((job_mib * 1024 * 1024))
echo "qmvmon-bench: a ${job_mib} MiB job, printer-sim on $address"
head -c "$bytes" /dev/urandom >"$work/job.prn"
one="cat '$work/job.prn'"
four="cat '$work/job.prn' '$work/job.prn' '$work/job.prn' '$work/job.prn'"

start_printer --server-version server-1.9.9-1
run_filter "$one" no
tcp_rate=$(mb_per_s "$bytes" "$elapsed")
tcp_peak=$peak
tcp_cpu=$cpu
cmp -s "$work/job.prn" "$work/printer/job-1.prn" || echo "qmvmon-bench: warning: the printer stored other bytes (TCP)" >&2

start_printer --server-version server-1.9.9-1
run_filter "$four" no
tcp_peak_four=$peak

start_printer
run_filter "$one" yes
inband_rate=$(mb_per_s "$bytes" "$elapsed")
inband_peak=$peak
inband_cpu=$cpu
cmp -s "$work/job.prn" "$work/printer/job-1.prn" || echo "qmvmon-bench: warning: the printer stored other bytes (in-band)" >&2

start_printer --mode COMPAT
run_filter "$one" yes
compat_rate=$(mb_per_s "$bytes" "$elapsed")
compat_peak=$peak
compat_cpu=$cpu
stop_printer

# The largest block size of `openssl speed`, in 1000s of bytes per second.
sm4_k=$(openssl speed -seconds 3 -evp sm4-ecb 2>/dev/null | awk '/^SM4-ECB/ {v = $NF} END {sub(/k$/, "", v); print v}')
sm4_rate=$(echo "scale=1; $sm4_k / 1000" | bc -l)
limit=$(echo "scale=2; $sm4_rate / 2" | bc -l)

printf '%-44s %10s MB/s   qmvmon CPU %6s s   peak RSS %6s KiB\n' "secure, TCP print channel" "$tcp_rate" \
    "$tcp_cpu" "$tcp_peak"
printf '%-44s %10s MB/s   qmvmon CPU %6s s   peak RSS %6s KiB\n' "secure, in-band (socket backend)" \
    "$inband_rate" "$inband_cpu" "$inband_peak"
printf '%-44s %10s MB/s   qmvmon CPU %6s s   peak RSS %6s KiB\n' "COMPAT pass-through (socket backend)" \
    "$compat_rate" "$compat_cpu" "$compat_peak"
printf '%-44s %10s MB/s\n' "openssl speed -evp sm4-ecb (largest block)" "$sm4_rate"
printf '%-44s %10s MB/s\n' "synchronous block limit (half of SM4)" "$limit"
printf '%-44s %10s\n' "ratio TCP / limit (goal >= 0.85)" "$(echo "scale=2; $tcp_rate / $limit" | bc -l)"
printf '%-44s %10s\n' "ratio in-band / limit (goal >= 0.85)" "$(echo "scale=2; $inband_rate / $limit" | bc -l)"
printf '%-44s %10s KiB (%d MiB)   %s KiB (%d MiB)\n' "peak RSS, secure TCP (goal <= 16384, flat)" \
    "$tcp_peak" "$job_mib" "$tcp_peak_four" "$((4 * job_mib))"
