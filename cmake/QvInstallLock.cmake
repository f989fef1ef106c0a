# Run first by the install check (QvInstallCheck.cmake), with QV_BUILD_DIR set: two installs never
# run together, where one would write the files the other is writing (or removing) and end half-made.
# Each takes, for as long as its process lives, the lock of its build folder (whose trial folder and
# manifests it writes) and, installing into the running system (no DESTDIR), the system's lock in
# /run (written by root only: a lock in a folder open to all could be a planted link). An install
# that finds one taken is refused before it writes anything, naming the process that holds it.

cmake_policy(VERSION 3.25)
set(qv_locks "${QV_BUILD_DIR}/install.lock;from the build folder ${QV_BUILD_DIR}")
if("$ENV{DESTDIR}" STREQUAL "" AND IS_DIRECTORY /run)
    execute_process(COMMAND test -w /run RESULT_VARIABLE qv_not_writable)
    if(NOT qv_not_writable)
        list(APPEND qv_locks "/run/qvprint-install.lock;into this system")
    endif()
endif()
while(qv_locks)
    list(POP_FRONT qv_locks qv_lock qv_what)
    file(LOCK "${qv_lock}" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE qv_locked)
    if(qv_locked EQUAL 0)
        continue()
    endif()
    # The holder, from the kernel's list of locks (device and file entry of the lock file).
    execute_process(COMMAND sh -c [[
        set -- $(stat -L -c '%d %i' -- "$1") || exit 1
        at=$(printf '%02x:%02x:%s' $((($1 >> 8) & 4095)) $((($1 & 255) | (($1 >> 12) & 1048320))) "$2")
        pid=$(awk -v at="$at" '$2 != "->" && $6 == at { print $5; exit }' /proc/locks)
        [ -n "$pid" ] && printf 'process %s: %s' "$pid" "$(tr '\0' ' ' < "/proc/$pid/cmdline" | sed 's/ $//')"]]
        sh "${qv_lock}" OUTPUT_VARIABLE qv_holder)
    if(qv_holder STREQUAL "")
        set(qv_holder "${qv_locked}")
    endif()
    message(FATAL_ERROR "The install is refused and nothing was written: another install is running ${qv_what}:\n"
                        "  ${qv_holder}\nIt holds ${qv_lock}; install again once it has ended.")
endwhile()
