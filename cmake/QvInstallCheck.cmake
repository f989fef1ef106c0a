include_guard(GLOBAL)

# What `cmake --install` checks before it writes anything: a build that must not be installed is
# refused whole (no half install), and the folders it writes outside its prefix are named. Then the
# install is tried out in a scratch folder of the build folder (cmake/QvInstallPlan.cmake), which
# tells what it will write: a destination that cannot take it refuses it, and what it will write is
# listed in install_manifest.txt before the first file goes, so that an install stopped half-way can
# be undone as a whole one is.
# qv_install_check_first() registers the check as the first install rule (call it before any
# add_subdirectory); qv_refuse_install(<reason>) adds a reason to refuse; qv_install_check_code(<code>)
# adds install code that looks at the target tree (with the prefix the install runs with) and appends
# to `refusals` what would stop a later rule half-way; qv_install_check_write() (at the end of the
# top-level list file) writes the check with what the whole configuration decided.

set(QV_INSTALL_CHECK ${CMAKE_BINARY_DIR}/QvInstallCheck.cmake)
set(QV_INSTALL_PLAN ${CMAKE_CURRENT_LIST_DIR}/QvInstallPlan.cmake)
set(QV_INSTALL_LOCK ${CMAKE_CURRENT_LIST_DIR}/QvInstallLock.cmake)

function(qv_install_check_first)
    install(CODE "include(\"${QV_INSTALL_CHECK}\")")
endfunction()

function(qv_refuse_install reason)
    set_property(GLOBAL APPEND PROPERTY QV_INSTALL_REFUSALS "${reason}")
endfunction()

function(qv_install_check_code code)
    set_property(GLOBAL APPEND_STRING PROPERTY QV_INSTALL_CHECKS "${code}\n")
endfunction()

# folders: the install destinations given as absolute paths, which stay where they are whatever the
# prefix (the programs look for what goes there in those places); the folders chosen at install time
# for prefixes other than /usr are added.
function(qv_install_check_write)
    cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
    get_property(refusals GLOBAL PROPERTY QV_INSTALL_REFUSALS)
    get_property(checks GLOBAL PROPERTY QV_INSTALL_CHECKS)
    get_property(by_prefix GLOBAL PROPERTY QV_INSTALL_FOLDERS_BY_PREFIX)
    set(folders)
    foreach(folder ${ARG_FOLDERS} ${by_prefix})
        if(IS_ABSOLUTE "${folder}")
            list(APPEND folders "${folder}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    file(WRITE ${QV_INSTALL_CHECK} "# Written by the configuration: run first by cmake --install.
if(QV_INSTALL_PLANNING)
    return()
endif()
set(QV_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
include(\"${QV_INSTALL_LOCK}\")
set(refusals \"${refusals}\")
${checks}
if(refusals)
    list(JOIN refusals \"\\n  \" reasons)
    message(FATAL_ERROR \"The install is refused and nothing was written:\\n  \${reasons}\")
endif()
set(outside)
string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
foreach(folder ${folders})
    string(FIND \"\${folder}/\" \"\${prefix}/\" at)
    if(NOT at EQUAL 0 AND NOT CMAKE_INSTALL_PREFIX STREQUAL \"/\")
        list(APPEND outside \"\$ENV{DESTDIR}\${folder}\")
    endif()
endforeach()
if(outside)
    list(JOIN outside \"\\n  \" outside)
    message(STATUS \"Installing under \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}; outside it, where the programs \"
                   \"and cupsd look for them:\\n  \${outside}\")
endif()
include(\"${QV_INSTALL_PLAN}\")
")
endfunction()
