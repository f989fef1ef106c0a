# Run first by the install check (QvInstallCheck.cmake), with QV_BUILD_DIR set: two installs never
# run together, where one would write the files the other is writing (or removing) and end half-made.
# Each takes, for as long as its process lives, the lock of its build folder (whose trial folder and
# manifests it writes) and, installing into the running system (no DESTDIR), the system's lock in
# /run (written by root only: a lock in a folder open to all could be a planted link). An install
# that finds one taken is refused before it writes anything, naming the process that holds it.
# A lock path that holds anything but a regular file (a link, a FIFO, a folder) refuses the install,
# naming it: file(LOCK) opens its path for writing, following links and truncating, so it is given
# the file as a small helper holds it open (/proc/PID/fd/N), opened without following a link and
# without truncating; a link planted at the path meanwhile changes nothing it opens. The helper opens
# it for writing as file(LOCK) does, so that a lock this user may not write is refused by its own path.
# With QV_INSTALL_LOCK_ONLY_DEFINE set, it only defines qv_install_lock() (the trial's cleaning).

cmake_policy(VERSION 3.25)

# qv_install_lock(<path> <result variable>): takes the lock of <path> (made if absent) for as long as
# this process lives. The result is 0 once taken; else why not, "taken" when another process holds
# it, and the text starts with "not a regular file" when the path holds something else.
function(qv_install_lock path result)
    execute_process(COMMAND perl -MFcntl -MPOSIX -e [[
        my ($path) = @ARGV;
        # Never opened where something else lies: a device's open alone may do something.
        if (lstat($path) && ! -f _) { print STDERR "not a regular file"; exit 3; }
        # No link followed, no wait on a FIFO put there meanwhile, nothing truncated.
        sysopen(my $file, $path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644)
            or do { print STDERR (($!{ELOOP} || $!{EISDIR} || $!{ENXIO}) ? "not a regular file" : "$!"); exit 3 };
        -f $file or do { print STDERR "not a regular file"; exit 3 };
        my $install = getppid();
        defined(my $holder = fork()) or do { print STDERR "$!"; exit 4 };
        if ($holder) { print "$holder/fd/", fileno($file); exit 0; }
        # Held until the install has taken the lock and ends this, or the install is gone.
        open(STDIN, "<", "/dev/null"); open(STDOUT, ">", "/dev/null"); open(STDERR, ">", "/dev/null");
        select(undef, undef, undef, 0.1) while kill(0, $install);]]
        "${path}" OUTPUT_VARIABLE held ERROR_VARIABLE said RESULT_VARIABLE failed)
    if(failed)
        set(${result} "${said}" PARENT_SCOPE)
        return()
    endif()
    file(LOCK "/proc/${held}" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE locked)
    string(REGEX REPLACE "/.*" "" holder "${held}")
    execute_process(COMMAND kill "${holder}")
    if(NOT locked EQUAL 0)
        set(locked taken)
    endif()
    set(${result} "${locked}" PARENT_SCOPE)
endfunction()

if(QV_INSTALL_LOCK_ONLY_DEFINE)
    return()
endif()

set(qv_locks "${QV_BUILD_DIR}/install.lock;from the build folder ${QV_BUILD_DIR}")
if("$ENV{DESTDIR}" STREQUAL "" AND IS_DIRECTORY /run)
    execute_process(COMMAND test -w /run RESULT_VARIABLE qv_not_writable)
    if(NOT qv_not_writable)
        list(APPEND qv_locks "/run/qvprint-install.lock;into this system")
    endif()
endif()
while(qv_locks)
    list(POP_FRONT qv_locks qv_lock qv_what)
    qv_install_lock("${qv_lock}" qv_locked)
    if(qv_locked EQUAL 0)
        continue()
    elseif(qv_locked MATCHES "^not a regular file")
        message(FATAL_ERROR "The install is refused and nothing was written: ${qv_lock}, the lock of installs "
                            "${qv_what}, is not a regular file (a link, a FIFO, a folder): remove it, and "
                            "install again.")
    elseif(NOT qv_locked STREQUAL "taken")
        message(FATAL_ERROR "The install is refused and nothing was written: it could not take its lock "
                            "${qv_lock}: ${qv_locked}")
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
