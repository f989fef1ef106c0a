# Run by the install check (QvInstallCheck.cmake) at install time, with QV_BUILD_DIR set, before any
# rule writes. The whole install is first made in a scratch folder of the build folder, with the
# prefix, configuration, component and strip the install runs with: what lands there is what the
# install will write, each file with its size, however the rules chose their folders. Refused, with
# nothing written, is an install that could not complete: a file (or a dangling link) where it makes a
# folder, a folder where it writes a file, a folder it cannot write or make (read-only, no
# permission), a file system with less free room or fewer file entries than it takes there, a
# DESTDIR or prefix that a list or the manifest's lines would split. Then the manifest of all it will
# write is put where cmake puts it at the end, so that undoing an install stopped half-way (a kill, a
# disk filled meanwhile) removes everything it wrote; the finished install rewrites it.
# The trial runs in a process of its own (QV_INSTALL_PLAN_STEP=try) under a shell that, when a signal
# stops it (Ctrl-C reaches the whole process group, a hang-up, kill), removes the scratch folder as it
# ends (QV_INSTALL_PLAN_STEP=clean): the install's own process, which holds the build folder's install
# lock, waits for it on Ctrl-C; one that is gone has let the lock go, which the cleaning then takes, so
# that it never removes the trial of an install that started meanwhile. The shell's own words go
# nowhere: the install's pipe, which takes the trial's, is gone with an install that a hang-up ended,
# and a shell that wrote there (as it tells of a child a signal ended) would die of SIGPIPE first.

cmake_policy(VERSION 3.25)
set(scratch "${QV_BUILD_DIR}/install-plan")

if(QV_INSTALL_PLAN_STEP STREQUAL "clean")
    set(locked 0)
    if(NOT QV_INSTALL_LOCK_HELD)
        # Taken by the next install, which removes the folder itself.
        set(QV_INSTALL_LOCK_ONLY_DEFINE ON)
        include("${CMAKE_CURRENT_LIST_DIR}/QvInstallLock.cmake")
        qv_install_lock("${QV_BUILD_DIR}/install.lock" locked)
    endif()
    if(locked EQUAL 0)
        file(REMOVE_RECURSE "${scratch}")
    endif()
    return()
endif()

set(destdir "$ENV{DESTDIR}")
string(REGEX REPLACE "/+$" "" destdir "${destdir}")

if(NOT QV_INSTALL_PLAN_STEP)
    # CMake's lists, which carry every path here, split at ';'; the folders' probe and the manifest,
    # which the README's undo reads, hold a path per line.
    foreach(given IN ITEMS "DESTDIR ${destdir}" "The prefix ${CMAKE_INSTALL_PREFIX}")
        if(given MATCHES "[;\n\r]")
            message(FATAL_ERROR "The install is refused and nothing was written: ${given} holds a ';' or a line "
                                "break, which the install cannot carry. Choose a path without them.")
        endif()
    endforeach()
    set(try_args "-DQV_BUILD_DIR=${QV_BUILD_DIR}" "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}"
        "-DCMAKE_INSTALL_CONFIG_NAME=${CMAKE_INSTALL_CONFIG_NAME}" "-DCMAKE_INSTALL_COMPONENT=${CMAKE_INSTALL_COMPONENT}"
        "-DCMAKE_INSTALL_DO_STRIP=${CMAKE_INSTALL_DO_STRIP}")
    execute_process(COMMAND sh -c [[
        cmake=$1 plan=$2 build=$3; shift 3
        exec 3>&2 2>/dev/null
        # The install holds the lock while it runs: one that a signal ended may wait as a zombie.
        trap 'trap "" HUP INT QUIT TERM PIPE ALRM USR1 USR2; held=0
              case $(sed -n "s/.*) \(.\).*/\1/p" "/proc/$PPID/stat") in [!ZX]) held=1 ;; esac
              "$cmake" "-DQV_BUILD_DIR=$build" -DQV_INSTALL_PLAN_STEP=clean -DQV_INSTALL_LOCK_HELD=$held -P "$plan"
              exit 1' HUP INT QUIT TERM PIPE ALRM USR1 USR2
        # In a process of its own: sh would point its own stderr at the pipe while it waits.
        (exec "$cmake" "$@" -DQV_INSTALL_PLAN_STEP=try -P "$plan" 2>&3 3>&-)]]
        sh "${CMAKE_COMMAND}" "${CMAKE_CURRENT_LIST_FILE}" "${QV_BUILD_DIR}" ${try_args}
        RESULT_VARIABLE failed ERROR_VARIABLE said)
    file(REMOVE_RECURSE "${scratch}")
    if(failed)
        # The trial's refusal, without the error line its end adds.
        string(FIND "${said}" "CMake Error at " at REVERSE)
        if(at GREATER 0)
            string(SUBSTRING "${said}" 0 ${at} said)
        endif()
        string(STRIP "${said}" said)
        if(NOT said MATCHES "^The install is refused")
            set(said "The install is refused and nothing was written: its trial ended (${failed}):\n${said}")
        endif()
        message(FATAL_ERROR "${said}")
    endif()
    return()
endif()

# The trial's refusal: said whole, then the process fails.
function(_qv_refuse said)
    message(NOTICE "${said}")
    message(FATAL_ERROR "refused")
endfunction()

file(REMOVE_RECURSE "${scratch}")
set(component "${CMAKE_INSTALL_COMPONENT}")
if(component)
    set(manifest "${QV_BUILD_DIR}/install_manifest_${component}.txt")
else()
    # Every rule runs for this component as for none, and the scratch install's own manifest goes
    # to install_manifest_Unspecified.txt, never over the one of a real install.
    set(component Unspecified)
    set(manifest "${QV_BUILD_DIR}/install_manifest.txt")
endif()
set(plan_args "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}" "-DCMAKE_INSTALL_CONFIG_NAME=${CMAKE_INSTALL_CONFIG_NAME}"
    "-DCMAKE_INSTALL_COMPONENT=${component}" -DQV_INSTALL_PLANNING=ON "-DQV_INSTALL_REAL_DESTDIR=${destdir}")
if(CMAKE_INSTALL_DO_STRIP)
    list(APPEND plan_args -DCMAKE_INSTALL_DO_STRIP=1)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${scratch}"
                        "${CMAKE_COMMAND}" ${plan_args} -P "${QV_BUILD_DIR}/cmake_install.cmake"
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT CMAKE_INSTALL_COMPONENT)
    file(REMOVE "${QV_BUILD_DIR}/install_manifest_Unspecified.txt")
endif()
if(failed)
    file(REMOVE_RECURSE "${scratch}")
    _qv_refuse("The install is refused and nothing was written: trying it out in ${scratch} failed:\n${output}")
endif()

# What the install writes, relative to the root: folders, files (with their sizes) and links.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${scratch}" "${scratch}/*")
list(SORT entries)
set(folders)
set(files)
set(links)
foreach(entry ${entries})
    if(IS_SYMLINK "${scratch}/${entry}")
        list(APPEND links "${entry}")
    elseif(IS_DIRECTORY "${scratch}/${entry}")
        list(APPEND folders "${entry}")
    else()
        list(APPEND files "${entry}")
        file(SIZE "${scratch}/${entry}" size)
        set("size_${entry}" ${size})
    endif()
endforeach()

set(refusals)
set(existing_folders)
# Of each entry whose folder must take a new entry: the nearest folder that exists, which must be a
# folder that can be written (where the entry, or the first folder towards it, is made).
set(probes)
foreach(entry ${folders} ${files} ${links})
    set(real "${destdir}/${entry}")
    if(entry IN_LIST folders)
        if(IS_DIRECTORY "${real}")
            list(APPEND existing_folders "${entry}")
            continue()
        elseif(EXISTS "${real}" OR IS_SYMLINK "${real}")
            list(APPEND refusals "${real} is in the way: the install makes a folder there (move it away or remove it)")
            continue()
        endif()
    elseif(IS_DIRECTORY "${real}" AND NOT IS_SYMLINK "${real}")
        list(APPEND refusals "${real} is in the way: the install writes a file there (move it away or remove it)")
        continue()
    endif()
    get_filename_component(parent "${real}" DIRECTORY)
    while(NOT IS_DIRECTORY "${parent}" AND NOT EXISTS "${parent}" AND NOT IS_SYMLINK "${parent}"
          AND NOT parent STREQUAL "/" AND NOT parent STREQUAL "")
        get_filename_component(parent "${parent}" DIRECTORY)
    endwhile()
    if(parent STREQUAL "")
        set(parent "/")
    endif()
    if(NOT IS_DIRECTORY "${parent}")
        list(APPEND refusals "${parent} is in the way: the install makes a folder there (move it away or remove it)")
        continue()
    endif()
    if(NOT parent IN_LIST probes)
        list(APPEND probes "${parent}")
        set("first_${parent}" "${real}")
    endif()
    set("probe_${entry}" "${parent}")
endforeach()
list(REMOVE_DUPLICATES refusals)

# Per folder probed: whether it can be written, its file system, and that file system's free room
# (all of it for root, which the reserved blocks serve too) and free file entries (inodes; a file
# system that counts none, as btrfs, says 0 of 0).
if(probes AND NOT refusals)
    execute_process(COMMAND sh -c [[
        root=0; [ "$(id -u)" = 0 ] && root=1
        for d; do
            w=0; [ -w "$d" ] && w=1
            set -- $(stat -f -L -c '%a %f %S %c %d' -- "$d") && free=$1 && [ $root = 1 ] && free=$2
            echo "$w $(stat -L -c %d -- "$d") $free $3 $4 $5"
        done]] sh ${probes}
        RESULT_VARIABLE failed OUTPUT_VARIABLE probed ERROR_VARIABLE probe_error)
    string(REGEX MATCHALL "[^\n]+" probed "${probed}")
    list(LENGTH probes count)
    list(LENGTH probed answered)
    if(failed OR NOT count EQUAL answered)
        string(CONCAT said "The install is refused and nothing was written: the destination folders could not be "
                          "looked at (${probes}):\n${probe_error}")
        _qv_refuse("${said}")
    endif()
    set(devices)
    foreach(parent answer IN ZIP_LISTS probes probed)
        string(REPLACE " " ";" answer "${answer}")
        list(GET answer 0 writable)
        list(GET answer 1 device)
        if(NOT writable)
            string(CONCAT reason "${parent} cannot be written (read-only, or no permission): the install writes "
                                 "${first_${parent}}")
            list(APPEND refusals "${reason}")
        endif()
        if(NOT device IN_LIST devices)
            list(APPEND devices ${device})
            list(GET answer 2 free_${device})
            list(GET answer 3 block_${device})
            list(GET answer 4 inodes_${device})
            list(GET answer 5 free_inodes_${device})
            set(need_${device} 0)
            set(need_inodes_${device} 0)
            set(at_${device} "${parent}")
        endif()
        set(device_${parent} ${device})
    endforeach()
    # Blocks taken, per file system: each new folder one, each file its size rounded up to whole
    # blocks, less the blocks of the file it replaces (cmake removes that first). File entries: one
    # for each folder, file and link not there yet.
    foreach(entry ${folders} ${files} ${links})
        if(NOT DEFINED "probe_${entry}" OR entry IN_LIST existing_folders)
            continue()
        endif()
        set(device ${device_${probe_${entry}}})
        set(block ${block_${device}})
        set(real "${destdir}/${entry}")
        if(NOT EXISTS "${real}" AND NOT IS_SYMLINK "${real}")
            math(EXPR need_inodes_${device} "${need_inodes_${device}} + 1")
        endif()
        if(entry IN_LIST links)
            continue()
        endif()
        set(blocks 1)
        if(entry IN_LIST files)
            math(EXPR blocks "(${size_${entry}} + ${block} - 1) / ${block}")
            if(EXISTS "${real}" AND NOT IS_SYMLINK "${real}")
                file(SIZE "${real}" old)
                math(EXPR blocks "${blocks} - (${old} + ${block} - 1) / ${block}")
            endif()
        endif()
        math(EXPR need_${device} "${need_${device}} + ${blocks}")
    endforeach()
    foreach(device ${devices})
        if(need_${device} GREATER free_${device})
            math(EXPR need "${need_${device}} * ${block_${device}} / 1024")
            math(EXPR free "${free_${device}} * ${block_${device}} / 1024")
            string(CONCAT reason "Not enough room in ${at_${device}}: the install writes ${need} KiB on its file "
                                 "system, where ${free} KiB are free")
            list(APPEND refusals "${reason}")
        endif()
        if(inodes_${device} GREATER 0 AND need_inodes_${device} GREATER free_inodes_${device})
            string(CONCAT reason "Not enough file entries (inodes) in ${at_${device}}: the install makes "
                                 "${need_inodes_${device}} on its file system, where ${free_inodes_${device}} are free")
            list(APPEND refusals "${reason}")
        endif()
    endforeach()
endif()

if(refusals)
    file(REMOVE_RECURSE "${scratch}")
    list(JOIN refusals "\n  " reasons)
    _qv_refuse("The install is refused and nothing was written:\n  ${reasons}")
endif()

set(listed)
foreach(entry ${files} ${links})
    list(APPEND listed "/${entry}")
endforeach()
list(SORT listed)
list(JOIN listed "\n" listed)
file(WRITE "${manifest}" "${listed}")
file(REMOVE_RECURSE "${scratch}")
