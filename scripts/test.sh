#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. Then two sanitizer stages, each
# in its own build folder: every test of the project's programs under AddressSanitizer and
# UndefinedBehaviorSanitizer, with every fuzz target run briefly from its seed corpus; and the threaded tests under
# ThreadSanitizer. Each stage's build runs behind the tests of the stage before. Any sanitizer
# report fails the run. QV_SANITIZER_STAGES=0 runs the first stage only. The plain build's test
# programs run their tests in a shuffled order, from a seed that the commit gives (its banner shows
# it); QV_TEST_SEED=N (1 to 99999) runs them in the order of seed N again.
set -euo pipefail
# This script's own file, through any links, taken before the cd below: a relative path would name
# another file there.
script=$(readlink -f "${BASH_SOURCE[0]}")
cd "$(dirname "$script")/.."
source scripts/command-line.sh

# Nothing starts on a command line it cannot use: the run takes the better part of an hour.
take_no_arguments "$script" test.sh "QV_SANITIZER_STAGES=0 stops after the plain build; --help tells more" "$@"
case ${QV_SANITIZER_STAGES:-1} in
0 | 1) ;;
*)
    echo "test.sh: QV_SANITIZER_STAGES is 0 (the plain build only) or 1, not $QV_SANITIZER_STAGES" >&2
    exit 2
    ;;
esac
# The seed of the plain build's shuffled order, as googletest takes one. Each commit gives its own,
# so that an order dependence shows in the test command rather than by chance. The checkout is
# trusted as this run's own (root runs it in a user's checkout); a copy of the sources inside some
# other repository takes none of that one's commits, and neither a copy outside one: a fixed seed.
if [ -n "${QV_TEST_SEED+set}" ]; then
    if ! [[ $QV_TEST_SEED =~ ^[1-9][0-9]{0,4}$ ]]; then
        echo "test.sh: QV_TEST_SEED is a seed from 1 to 99999, not '$QV_TEST_SEED'" >&2
        exit 2
    fi
    test_seed=$QV_TEST_SEED
elif commit=$(git -c safe.directory="$PWD" rev-parse --verify -q HEAD 2>/dev/null) &&
    [ "$(git -c safe.directory="$PWD" rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
    test_seed=$((16#${commit:0:8} % 99999 + 1))
else
    test_seed=1
fi
# The sanitizer stages keep the programs' own order: the plain stage has tried this one, and a
# sanitizer's report comes again as it came.
shuffled=(env GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$test_seed")
for setting in QV_BUILD_DIR QV_ASAN_BUILD_DIR QV_TSAN_BUILD_DIR; do
    folder=${!setting:-}
    if [ -n "$folder" ] && [ -e "$folder" ] && [ ! -d "$folder" ]; then
        echo "test.sh: $setting is not a folder: $folder" >&2
        exit 2
    fi
done

# Each banner tells the time, so that a run's log shows where its time went.
stage() {
    echo
    echo "==== $* ($(date -u '+%H:%M:%S UTC')) ===="
}

# A Ctrl-C (the terminal signals the script's process group), a TERM or a HUP ends the run with
# nothing of it left. ctest dies of any of them at once and passes none on, leaving its tests
# running: it and the plain build run each in a process group of its own (a session, which the
# terminal does not signal) with INT and QUIT at their defaults (a command in a script's background
# ignores them), and the signal goes on to that group. Each test then undoes what it started (its
# cupsd, printers and folders); what is left after a bound is killed. The run then dies of the
# signal.
# A signal may come between the start of the group and the line that keeps its pid: $! holds it then
# if it has changed since the line before the start.
foreground='' launching='' before_launch=''
run_in_group() {
    before_launch=${!:-} launching=yes
    setsid -w env --default-signal=INT,QUIT "$@" &
    foreground=$! launching=
    local status=0
    wait "$foreground" || status=$?
    foreground=
    return "$status"
}
# Whether a process of group $1 runs (a zombie waits for its parent and no longer runs).
group_runs() {
    ps -e -o pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
# Sends signal $2 to group $1 and waits up to $3 s for it to empty; kills what is left then.
end_group() {
    local group=$1 deadline=$((SECONDS + $3))
    kill -s "$2" -- -"$group" 2>/dev/null || return 0
    while group_runs "$group"; do
        if [ $SECONDS -ge $deadline ]; then
            echo "test.sh: killing what still runs of $group's process group $3 s after its $2" >&2 || true
            kill -KILL -- -"$group" 2>/dev/null || true
            break
        fi
        sleep 0.2
    done
}
# Output that a signal's reader has gone with (a pipe into tee) does not end it half-way.
interrupted() {
    trap '' INT TERM HUP PIPE
    echo "test.sh: ended by SIG$1; ending the tests and builds under way" >&2 || true
    if [ -n "$launching" ] && [ "${!:-}" != "$before_launch" ]; then
        foreground=$!
    fi
    # A test's undo stops a sandbox's cupsd, bounded well within this.
    [ -z "$foreground" ] || end_group "$foreground" "$1" 120
    [ -z "$background" ] || end_group "$background" TERM 30
    background=
    # Dies of the same signal, as its caller expects.
    trap - "$1"
    kill -s "$1" $$
    exit $((128 + $(kill -l "$1")))
}
background=
for signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # each trap names its own signal
    trap "interrupted $signal" "$signal"
done

stage "Packages"
bash scripts/install-deps.sh

jobs=$(nproc)
# Two tests per core (QV_TEST_SLOTS_PER_CORE in cmake/QvTargets.cmake): most tests spend their run
# waiting on printers, cupsd and deadlines, and one per core left the two cores of CI idle for most
# of the run. A test that keeps a core busy (the fuzz targets, the database and cipher tests) takes
# two slots, and the slowest start first (their COST).
test_jobs=$((jobs * 2))
# Under the sanitizers the same tests keep the cores busy: two per core on eight cores stretched
# them past their limits (a window's thread held up for 3.4 s, a scenario test from 213 s to over
# 480), and the stage ended no sooner than with one per core. One per core alone left two cores
# waiting on deadlines (30 minutes in one run, where four at once took 17 in an earlier one): two
# more than the cores. A sanitizer build's tests count one slot per core, so that a fuzz target
# there takes one core.
sanitized_test_jobs=$((jobs + 2))
# Ninja schedules the build across the cores better than make and starts faster; a build folder made
# before with another generator keeps it.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
# All three stages build with clang: its precompiled headers take about 40% off the compile time of
# a test program or a Qt library. lld links the hundred test programs in a quarter of the time GNU ld
# takes.
compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
        -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
stage "The plain build"
build=${QV_BUILD_DIR:-build}
# The code under test optimised as shipped, with line tables only for debug information (-g1): a
# backtrace still names file and line. The test programs themselves are compiled unoptimised, which
# takes a third off their compile time.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQV_TEST_CXX_FLAGS=-O0 "${compilers[@]}" "${linker[@]}" \
    -DQV_BUILD_TESTS=ON
run_in_group cmake --build "$build" -j "$jobs"
plain_tests="The plain build's tests (shuffled, QV_TEST_SEED=$test_seed)"
if [ "${QV_SANITIZER_STAGES:-1}" = "0" ]; then
    stage "$plain_tests"
    run_in_group "${shuffled[@]}" ctest --test-dir "$build" --output-on-failure -j "$test_jobs"
    exit
fi

# The sanitizer builds, unoptimised with line tables only (libFuzzer comes with clang), compile
# about four times faster than optimised, asserts stay on, and reports still name file and
# line. Benchmarks would only time the sanitizers, so they are left out.
sanitizer_build() {
    local dir=$1
    shift
    local flags="-O0 -gline-tables-only"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="$flags" \
        -DCMAKE_CXX_FLAGS_DEBUG="$flags" "${compilers[@]}" "${linker[@]}" -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCHMARKS=OFF \
        -DQV_TEST_SLOTS_PER_CORE=1 "$@"
}

# Each sanitizer build runs while the stage before it runs its tests, at the lowest priority: the
# tests mostly wait on printers, cupsd and deadlines, and leave two thirds of the processor time,
# which the build takes without delaying them. Its output goes to a log in its folder, shown when it
# fails. A run that ends early ends the build with it (it is a session of its own for that).
# A kernel that groups each session for scheduling (autogroup) weighs the groups against each other
# and a process's nice value only inside its own: the build's session gets the lowest weight too, or
# it takes half the machine from the tests whatever its nice value.
build_behind() {
    local dir=$1
    shift
    setsid -w bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 "$@"' build-behind "$@" \
        >"$dir/build-behind.log" 2>&1 &
    background=$!
}
build_behind_done() {
    local dir=$1 status=0
    wait "$background" || status=$?
    background=
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$dir/build-behind.log"
        echo "test.sh: the build in $dir failed (its whole output: $dir/build-behind.log)" >&2
        exit "$status"
    fi
    echo "built $dir (its output: $dir/build-behind.log)"
}
trap 'if [ -n "$background" ]; then kill -- -"$background" 2>/dev/null || true; fi' EXIT

# A report ends the process that met it with a failure, and the test with it.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

asan=${QV_ASAN_BUILD_DIR:-build-asan}
sanitizer_build "$asan" -DQV_SANITIZE=address,undefined -DQV_BUILD_FUZZERS=ON
build_behind "$asan" cmake --build "$asan" -j "$jobs"
stage "$plain_tests"
run_in_group "${shuffled[@]}" ctest --test-dir "$build" --output-on-failure -j "$test_jobs"
build_behind_done "$asan"

tsan=${QV_TSAN_BUILD_DIR:-build-tsan}
# The USB printer list scanned from two threads while a third reads it, the byte ring with its waits, the CUPS back channel closed from another thread, the non-blocking USB socket and its server socket with the frame
# stack over them, printer-sim's frame reader fed by a sending thread, the
# deadline-bounded and the concurrent RPC clients and the processors they call, the printer simulator
# (its tests start it as a program of its own), the print filter printing into it (each of its calls
# runs on a worker thread under a deadline) and its channels against printers that stop reading or
# answer too much, the client library's connectors, registry, login context
# shared between threads (the connection test's QSignalSpy locks with QMutex, which it cannot see), the local databases' lock taken from two threads, the database driver's transactions on two connections, and
# the agent's printer registry under its discovery, polling and window threads, its settings window
# writing away from its thread while another program holds the database's lock, and Setwright's and
# Quintrel's windows waiting on a call that a close or a stop cuts, and telling what a stopped call did.
threaded_tests=(
    UsbDeviceScanTest RingBufferTest TCupsDeviceTest TNonblockingUsbSocketTest TServerNonblockingUsbSocketTest UsbFrameStackTest FrameReaderTest
    SyncServiceClientTest ConcurrentServiceClientTest ServiceCallOverUsbTest ServiceProcessorTest
    JobFlowTest FaultOnDemandTest StartupShutdownTest ServicesTest FilterPrintTest PrintChannelsTest QmvmonEarlyEndTest
    ConnectorTest ConnectorRegistryTest LoginContextTest WrapperTableTest WrapperReplyFaultTest LocalDatabaseTest SqlCipherDriverTest
    RegistryThreadsTest AgentQuitTest AgentSettingsTest
    WindowWaitTest WindowCloseTest KeyboardEntryTest QuintrelUpgradeTabTest QuintrelDeviceInfoInputTest QuintrelClearJobWidgetTest QuintrelWindowCloseTest
)
sanitizer_build "$tsan" -DQV_SANITIZE=thread
if grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$tsan/CMakeCache.txt"; then
    build_behind "$tsan" cmake --build "$tsan" -j "$jobs" --target "${threaded_tests[@]}"
else
    # make, in a folder made with it before: one target at a time, or two targets built side by side
    # could both regenerate the RPC code.
    build_behind "$tsan" bash -c 'dir=$1 jobs=$2; shift 2; for target; do cmake --build "$dir" -j "$jobs" --target "$target" || exit; done' \
        make-targets "$tsan" "$jobs" "${threaded_tests[@]}"
fi

stage "AddressSanitizer and UndefinedBehaviorSanitizer: every test of the project's programs and every fuzz target"
# The sandbox script's own tests (label script) run none of the project's programs.
run_in_group ctest --test-dir "$asan" --output-on-failure -j "$sanitized_test_jobs" -LE '^script$'
build_behind_done "$tsan"

stage "ThreadSanitizer: the tests that run threads"
pattern=$(IFS='|'; echo "^(${threaded_tests[*]})\$")
run_in_group ctest --test-dir "$tsan" --output-on-failure -j "$sanitized_test_jobs" -R "$pattern"
echo "==== Done ($(date -u '+%H:%M:%S UTC')) ===="
