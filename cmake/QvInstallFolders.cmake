include_guard(GLOBAL)
# ---- Installation ----------------------------------------------------------------------------------
# Where each deliverable goes, so that its users find it: the shared libraries and their headers under
# the prefix, the filter where cupsd runs filters, the driver PPD where cupsd's driver list (lpinfo -m,
# lpadmin -m) looks, the JNI library where a Java client's java.library.path looks.
include(GNUInstallDirs)

# A folder given on the command line without a type (-DQV_JNI_DIR=lib/jni) would be made a full
# path by set(CACHE PATH), against the folder cmake was started from (possibly the sources): typed
# first, a relative value stays relative and is taken relative to the install prefix.
foreach(setting QV_CUPS_SERVERBIN QV_PPD_DIR QV_JNI_DIR QV_INCLUDE_DIR QV_APP_DIR)
    get_property(qv_setting_type CACHE ${setting} PROPERTY TYPE)
    if(qv_setting_type STREQUAL "UNINITIALIZED")
        set_property(CACHE ${setting} PROPERTY TYPE PATH)
    endif()
endforeach()

find_program(QV_CUPS_CONFIG cups-config)
set(qv_serverbin_default ${CMAKE_INSTALL_PREFIX}/lib/cups)
if(QV_CUPS_CONFIG)
    execute_process(COMMAND ${QV_CUPS_CONFIG} --serverbin OUTPUT_VARIABLE qv_serverbin
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE qv_serverbin_result)
    if(qv_serverbin_result EQUAL 0 AND qv_serverbin)
        set(qv_serverbin_default ${qv_serverbin})
    endif()
endif()
set(QV_CUPS_SERVERBIN ${qv_serverbin_default} CACHE PATH
    "CUPS's ServerBin: qmvmon goes to its filter folder (cups-config --serverbin)")
set(QV_CUPS_FILTER_GROUP lp CACHE STRING
    "Group cupsd runs filters as: qmvmon.conf is installed root:<group> 0640")
# cups-driverd lists the PPDs of its own model folder and of /usr/share/ppd, /usr/local/share/ppd and
# /opt/share/ppd, never of another prefix's share/ppd: with the /usr prefix the PPD goes to
# /usr/share/ppd/qvprint, with any other to /usr/local/share/ppd/qvprint, as the filter goes to
# cupsd's folder. Empty: decided by the prefix the install runs with (--prefix).
set(qv_ppd_help "Folder of the driver PPD (empty: by the install prefix)")
set(QV_PPD_DIR "" CACHE PATH "${qv_ppd_help}")
set(QV_PPD_DIR_USR /usr/share/ppd/qvprint)
set(QV_PPD_DIR_OUTSIDE_USR /usr/local/share/ppd/qvprint)
# Debian's OpenJDK looks in /usr/lib/<multiarch>/jni first and in /usr/lib/jni, never under
# /usr/local: with the /usr prefix the link goes to <libdir>/jni, with any other to /usr/lib/jni, as
# the filter goes to cupsd's folder. Empty: decided by the prefix the install runs with (--prefix).
set(qv_jni_help "Folder of the link to libpelloran for Java clients (empty: by the install prefix)")
set(QV_JNI_DIR "" CACHE PATH "${qv_jni_help}")
set(QV_JNI_DIR_OUTSIDE_USR /usr/lib/jni)
# A build folder configured when these had defaults of their own kept the default its configuration
# chose, whatever the prefix the install then ran with: that value, still under its old description
# (a value given on the command line has cmake's own), becomes the choice at install time, once. Any
# other value is the packager's and is honoured as given, even when it equals a default.
foreach(qv_old "QV_JNI_DIR;Folder of the link to libpelloran for Java clients;${CMAKE_INSTALL_LIBDIR}/jni;/usr/lib/jni"
               "QV_PPD_DIR;Folder of the driver PPD;${CMAKE_INSTALL_DATADIR}/ppd/qvprint")
    list(POP_FRONT qv_old qv_setting qv_old_help)
    get_property(qv_help CACHE ${qv_setting} PROPERTY HELPSTRING)
    if(qv_help STREQUAL qv_old_help AND "${${qv_setting}}" IN_LIST qv_old)
        set_property(CACHE ${qv_setting} PROPERTY VALUE "")
    endif()
endforeach()
set_property(CACHE QV_JNI_DIR PROPERTY HELPSTRING "${qv_jni_help}")
set_property(CACHE QV_PPD_DIR PROPERTY HELPSTRING "${qv_ppd_help}")
set(QV_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/qvprint CACHE PATH "Folder of the libraries' public headers")

# _qv_install_folder_code(<result var> <setting> <with /usr> <otherwise>)
# Install code that sets `folder` to a destination: the setting when it is a full path, under the
# prefix the install runs with (--prefix included) when it is relative, and when it is empty the
# folder that prefix chooses: <with /usr> with the /usr prefix, <otherwise> with any other (which the
# install names first when it lies outside the prefix).
function(_qv_install_folder_code result setting with_usr otherwise)
    if(NOT setting)
        set(code "
        if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
            set(folder \"${with_usr}\")
        else()
            set(folder \"${otherwise}\")
        endif()")
        set_property(GLOBAL APPEND PROPERTY QV_INSTALL_FOLDERS_BY_PREFIX "${otherwise}")
    elseif(IS_ABSOLUTE "${setting}")
        set(code "set(folder \"${setting}\")")
    else()
        set(code "set(folder \"\${CMAKE_INSTALL_PREFIX}/${setting}\")")
    endif()
    set(${result} "${code}" PARENT_SCOPE)
endfunction()

# The full path of the library folder at install time, as install code (`full_lib`, no trailing /).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(QV_FULL_LIB_CODE "set(full_lib \"${CMAKE_INSTALL_LIBDIR}\")")
else()
    set(QV_FULL_LIB_CODE "set(full_lib \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")")
endif()
string(APPEND QV_FULL_LIB_CODE "
        cmake_path(SET full_lib NORMALIZE \"\${full_lib}\")
        string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" full_lib \"\${full_lib}\")")

# qv_install_library(<name> HEADERS ...)
# Installs the shared variant of a qv_add_library (the static one only serves the filter's build)
# with its soname links, and its public headers into one folder, as the programs include them.
function(qv_install_library name)
    cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    if(ARG_HEADERS)
        install(FILES ${ARG_HEADERS} DESTINATION ${QV_INCLUDE_DIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endfunction()

# qv_install_jni_link(<name>)
# A link lib<name>.so in the JNI folder to the installed library, for System.loadLibrary("<name>").
# Folders given relative to the prefix follow the prefix the install is run with (--prefix), and so
# does the choice of the JNI folder when QV_JNI_DIR is empty.
function(qv_install_jni_link name)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        _qv_install_folder_code(choose_jni "${QV_JNI_DIR}" "${CMAKE_INSTALL_LIBDIR}/jni" "${CMAKE_INSTALL_LIBDIR}/jni")
    else()
        _qv_install_folder_code(choose_jni "${QV_JNI_DIR}" "/usr/${CMAKE_INSTALL_LIBDIR}/jni" "${QV_JNI_DIR_OUTSIDE_USR}")
    endif()
    set(soname lib${name}.so.${PROJECT_VERSION_MAJOR})
    install(CODE "${choose_jni}
        ${QV_FULL_LIB_CODE}
        file(RELATIVE_PATH target \"\${folder}\" \"\${full_lib}/${soname}\")
        set(link \"\$ENV{DESTDIR}\${folder}/lib${name}.so\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${folder}\")
        message(STATUS \"Installing: \${link} -> \${target}\")
        file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
        # Listed in install_manifest.txt with the files, so that removing what it names undoes it.
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${folder}/lib${name}.so\")")
endfunction()

# qv_install_ppd(<file>)
# The driver PPD, where cupsd's driver list (lpinfo -m, lpadmin -m) finds it: QV_PPD_DIR, or when it
# is empty the folder the prefix the install runs with chooses.
function(qv_install_ppd file)
    _qv_install_folder_code(choose_ppd "${QV_PPD_DIR}" "${QV_PPD_DIR_USR}" "${QV_PPD_DIR_OUTSIDE_USR}")
    get_filename_component(file "${file}" ABSOLUTE)
    install(CODE "${choose_ppd}
        file(INSTALL \"${file}\" DESTINATION \"\${folder}\"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)")
endfunction()

# qv_install_app_programs(<target> ...)
# The programs installed to QV_APP_DIR/bin, outside the prefix, find the system's libraries through
# QV_APP_DIR/lib: their runtime path is fixed and short ($ORIGIN/../lib). That folder is the prefix's
# library folder itself (--prefix QV_APP_DIR with the lib folder lib), or else a link to it made at
# install time, relative so that it also holds in a staged (DESTDIR) tree. No ldconfig or
# LD_LIBRARY_PATH is needed. What would stop the link half-way through the install (a folder or file
# at its place, the libraries going into a folder under it) or make the libraries go through a link
# left by an install with another prefix refuses the install before it writes anything.
function(qv_install_app_programs)
    foreach(target ${ARGN})
        if(TARGET ${target})
            set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
        endif()
    endforeach()
    if(NOT IS_ABSOLUTE "${QV_APP_DIR}")
        qv_refuse_install("QV_APP_DIR needs a full path (the programs' folder is fixed), not ${QV_APP_DIR}")
        return()
    endif()
    cmake_path(SET app_lib NORMALIZE "${QV_APP_DIR}/lib")
    qv_install_check_code("
${QV_FULL_LIB_CODE}
set(app_lib \"${app_lib}\")
set(app_link \"\$ENV{DESTDIR}\${app_lib}\")
string(FIND \"\${full_lib}/\" \"\${app_lib}/\" under)
if(full_lib STREQUAL app_lib)
    if(IS_SYMLINK \"\${app_link}\")
        file(READ_SYMLINK \"\${app_link}\" to)
        string(CONCAT reason \"\${app_link} is a link (to \${to}, left by an install with another prefix), \"
                             \"through which the libraries would go: undo that install or remove the link\")
        list(APPEND refusals \"\${reason}\")
    endif()
elseif(under EQUAL 0)
    string(CONCAT reason \"The libraries would go to \${full_lib}, inside \${app_lib}, where the windowed \"
                         \"programs need a link to the library folder: install with a prefix whose library \"
                         \"folder is \${app_lib} itself (configure with -DCMAKE_INSTALL_LIBDIR=lib) or lies \"
                         \"outside it\")
    list(APPEND refusals \"\${reason}\")
elseif((EXISTS \"\${app_link}\" OR IS_DIRECTORY \"\${app_link}\") AND NOT IS_SYMLINK \"\${app_link}\")
    string(CONCAT reason \"\${app_link} is in the way: the install makes a link there to \${full_lib} for the \"
                         \"windowed programs: move it away (or remove it) and install again\")
    list(APPEND refusals \"\${reason}\")
endif()")
    install(CODE "
        ${QV_FULL_LIB_CODE}
        if(NOT full_lib STREQUAL \"${app_lib}\")
            file(RELATIVE_PATH target \"${QV_APP_DIR}\" \"\${full_lib}\")
            set(link \"\$ENV{DESTDIR}${app_lib}\")
            file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${QV_APP_DIR}\")
            message(STATUS \"Installing: \${link} -> \${target}\")
            file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
            list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${app_lib}\")
        endif()")
endfunction()

# qv_install_private_config(<file> <destination> <group>)
# A settings file that holds a secret: mode 0640, owned root:<group> when installing as root (the
# group's programs read it, no one else). A file already there is the site's own and is kept (and so
# is left out of what the install check plans to write, and of the manifest an undo removes); a link
# to a regular file is such a file. Anything else there (a folder, a FIFO, a dangling link, which
# the copy would write through) refuses the install before it writes anything.
function(qv_install_private_config file destination group)
    if(IS_ABSOLUTE ${destination})
        set(full ${destination})
    else()
        set(full ${CMAKE_INSTALL_PREFIX}/${destination})
    endif()
    get_filename_component(name ${file} NAME)
    qv_install_check_code("
set(site \"\$ENV{DESTDIR}${full}/${name}\")
if(EXISTS \"\${site}\" OR IS_SYMLINK \"\${site}\")
    execute_process(COMMAND test -f \"\${site}\" RESULT_VARIABLE not_a_file)
    if(not_a_file)
        string(CONCAT reason \"\${site} is in the way: the install keeps the site's settings file there, which \"
                             \"must be a regular file or a link to one (move it away or remove it)\")
        list(APPEND refusals \"\${reason}\")
    endif()
endif()")
    install(CODE "
        set(target \"\$ENV{DESTDIR}${full}/${name}\")
        set(site \"\${target}\")
        if(QV_INSTALL_PLANNING)
            set(site \"\${QV_INSTALL_REAL_DESTDIR}${full}/${name}\")
        endif()
        if(EXISTS \"\${site}\")
            message(STATUS \"Keeping the existing \${site}\")
        else()
            file(INSTALL \"${file}\" DESTINATION \"${full}\"
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
        endif()
        if(NOT QV_INSTALL_PLANNING)
            execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(uid STREQUAL \"0\")
                execute_process(COMMAND chown root:${group} \"\${target}\" RESULT_VARIABLE failed)
                if(failed)
                    message(WARNING \"\${target}: could not give it to group ${group}; the filter cannot read it\")
                endif()
            else()
                message(STATUS \"Not root: give \${target} to root:${group} (mode 0640) for the filter to read it\")
            endif()
        endif()")
endfunction()
