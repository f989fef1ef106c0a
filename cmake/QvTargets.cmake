include_guard(GLOBAL)
# qv_add_library(<name> SOURCES ... [QV_LIBS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE_DIRS ...])
# Builds <name> as a shared library and <name>_static from the same objects, so that the print
# filter can carry the system's libraries inside its own binary. QV_LIBS names the system's own
# libraries it builds on: the shared variant links their shared, the static their static variant.
function(qv_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;QV_LIBS;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE_DIRS" ${ARGN})
    add_library(${name}_objects OBJECT ${ARG_SOURCES})
    target_include_directories(${name}_objects PUBLIC ${ARG_INCLUDE_DIRS})
    target_link_libraries(${name}_objects PUBLIC ${ARG_QV_LIBS} ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})

    set(static_qv_libs)
    foreach(lib ${ARG_QV_LIBS})
        list(APPEND static_qv_libs ${lib}_static)
    endforeach()
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
    add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name} PUBLIC ${ARG_QV_LIBS})
    target_link_libraries(${name}_static PUBLIC ${static_qv_libs})
    foreach(t ${name} ${name}_static)
        target_include_directories(${t} PUBLIC ${ARG_INCLUDE_DIRS})
        target_link_libraries(${t} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    endforeach()
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR})
    set_target_properties(${name}_static PROPERTIES OUTPUT_NAME ${name})
    # Installed, the libraries lie side by side and find one another there, whatever the prefix.
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
endfunction()

# ---- Precompiled headers ---------------------------------------------------------------------------
# Most of the compile time of a test or of a Qt library goes to GoogleTest's and Qt's headers, parsed
# anew for each source. Three headers are precompiled once per build: one for test programs without
# Qt, one for those with it (Qt's keywords must not reach code that does not use Qt), and one without
# GoogleTest for the Qt libraries; each program or library reuses the one that fits it. Clang refuses
# a header built with other code-generation flags than its user's, so the hosts and their users all
# compile as position-independent code (Qt asks for -fPIC, an executable gets -fPIE); the Qt hosts take
# only QtCore's macros, which every Qt user has, and name the Qt headers by module path, which every
# Qt user's include path resolves. GCC loads a precompiled header whole (100 to 160 MB here), which
# costs a source about what it saves: they are clang's only, where they take about 40% off.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(qv_pch_default ON)
else()
    set(qv_pch_default OFF)
endif()
option(QV_TEST_PCH "Compile the test programs against precompiled GoogleTest and Qt headers" ${qv_pch_default})
option(QV_QT_PCH "Compile the Qt libraries against precompiled Qt headers" ${qv_pch_default})
# The test stage compiles the test programs themselves unoptimised (-O0): the code under test keeps
# the build type's flags, and a test program compiles in two-thirds of the time.
set(QV_TEST_CXX_FLAGS "" CACHE STRING "Extra compile options of the test programs (not of the code they test)")
set(QV_PCH_STD_HEADERS <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <fstream>
    <functional> <map> <memory> <mutex> <sstream> <stdexcept> <string> <thread> <vector>)
set(QV_PCH_QT_HEADERS
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDebug> <QtCore/QDir>
    <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject>
    <QtCore/QObject> <QtCore/QProcess> <QtCore/QRegularExpression> <QtCore/QSettings> <QtCore/QString>
    <QtCore/QStringList> <QtCore/QTemporaryDir> <QtCore/QThread> <QtCore/QTimer>
    <QtWidgets/QApplication> <QtWidgets/QCheckBox> <QtWidgets/QComboBox> <QtWidgets/QDialog>
    <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QMessageBox> <QtWidgets/QPushButton>
    <QtWidgets/QTabWidget> <QtWidgets/QTableWidget> <QtWidgets/QWidget>)

set(qv_pch_source ${CMAKE_BINARY_DIR}/qv-pch/empty.cpp)
if((QV_BUILD_TESTS AND QV_TEST_PCH) OR QV_QT_PCH)
    if(NOT EXISTS ${qv_pch_source})
        file(WRITE ${qv_pch_source} "")
    endif()
endif()
if(QV_BUILD_TESTS AND QV_TEST_PCH)
    add_library(qv_test_pch OBJECT ${qv_pch_source})
    target_link_libraries(qv_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(qv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${QV_PCH_STD_HEADERS})
    add_library(qv_qt_test_pch OBJECT ${qv_pch_source})
    target_link_libraries(qv_qt_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads Qt5::Core)
    target_precompile_headers(qv_qt_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${QV_PCH_STD_HEADERS}
                                                     ${QV_PCH_QT_HEADERS})
    foreach(host qv_test_pch qv_qt_test_pch)
        target_compile_options(${host} PRIVATE -fPIC ${QV_TEST_CXX_FLAGS})
    endforeach()
endif()
if(QV_QT_PCH)
    add_library(qv_qt_pch OBJECT ${qv_pch_source})
    target_link_libraries(qv_qt_pch PRIVATE Threads::Threads Qt5::Core)
    target_precompile_headers(qv_qt_pch PRIVATE ${QV_PCH_STD_HEADERS} ${QV_PCH_QT_HEADERS})
    target_compile_options(qv_qt_pch PRIVATE -fPIC)
endif()

# _qv_links_qt(<target> <result var>)
# Whether <target> compiles against Qt: whether Qt is among its libraries or those they pass on.
function(_qv_links_qt target result)
    set(pending ${target})
    set(seen)
    set(first TRUE)
    while(pending)
        list(POP_FRONT pending item)
        if(item IN_LIST seen OR item MATCHES "\\$<")
            continue()
        endif()
        list(APPEND seen ${item})
        if(item MATCHES "^Qt5::")
            set(${result} TRUE PARENT_SCOPE)
            return()
        endif()
        if(NOT TARGET ${item})
            continue()
        endif()
        get_target_property(aliased ${item} ALIASED_TARGET)
        if(aliased)
            list(APPEND pending ${aliased})
            continue()
        endif()
        if(first)
            get_target_property(libs ${item} LINK_LIBRARIES)
            set(first FALSE)
        else()
            get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
        endif()
        if(libs)
            list(APPEND pending ${libs})
        endif()
    endwhile()
    set(${result} FALSE PARENT_SCOPE)
endfunction()

# qv_use_test_pch(<target>)
# Compiles a test program against the precompiled header that fits it. Called once every folder is
# read (qv_add_gtest defers it), when the libraries the program links are all known.
function(qv_use_test_pch target)
    if(NOT TARGET qv_test_pch)
        return()
    endif()
    _qv_links_qt(${target} uses_qt)
    if(uses_qt)
        target_precompile_headers(${target} REUSE_FROM qv_qt_test_pch)
    else()
        target_precompile_headers(${target} REUSE_FROM qv_test_pch)
    endif()
    target_compile_options(${target} PRIVATE -fPIC)
    # The moc output of a test is mostly empty: loading the header would cost more than it saves.
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# _qv_use_qt_pch(<folder>)
# Compiles every Qt library of <folder> and the folders under it, test folders aside, against the
# precompiled Qt headers. Called once every folder is read, when every library's links are known.
function(_qv_use_qt_pch dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR target MATCHES "^qv_.*pch$")
            continue()
        endif()
        _qv_links_qt(${target} uses_qt)
        if(uses_qt)
            target_precompile_headers(${target} REUSE_FROM qv_qt_pch)
            target_compile_options(${target} PRIVATE -fPIC)
        endif()
    endforeach()
    get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(folder ${folders})
        if(NOT folder MATCHES "/(tests|fuzz|bench)$")
            _qv_use_qt_pch(${folder})
        endif()
    endforeach()
endfunction()
if(QV_QT_PCH)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qv_use_qt_pch ${CMAKE_SOURCE_DIR})
endif()

# qv_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One test program per class or flow; each becomes one CTest test run from the build folder.
function(qv_add_gtest name)
    if(NOT QV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${QV_TEST_CXX_FLAGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # A deferred call reads its arguments when it runs: the name goes in as text.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL qv_use_test_pch [[${name}]])")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# qv_add_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir] [SECONDS s] [ARGS ...])
# A libFuzzer target (fuzz builds only, see QV_BUILD_FUZZERS). With CORPUS it also becomes a CTest
# test that fuzzes for SECONDS (default 20) from that seed corpus; new inputs and crash files go to
# the build folder, never into the sources. ARGS are further libFuzzer flags.
function(qv_add_fuzzer name)
    if(NOT QV_BUILD_FUZZERS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBS;ARGS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    if(ARG_CORPUS)
        if(NOT ARG_SECONDS)
            set(ARG_SECONDS 20)
        endif()
        set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-work)
        file(MAKE_DIRECTORY ${work}/corpus)
        add_test(NAME ${name}
                 COMMAND ${name} -max_total_time=${ARG_SECONDS} -artifact_prefix=${work}/ ${ARG_ARGS}
                         ${work}/corpus ${ARG_CORPUS}
                 WORKING_DIRECTORY ${work})
        math(EXPR limit "${ARG_SECONDS} * 3 + 60")
        set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS fuzz)
    endif()
endfunction()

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
set(QV_PPD_DIR "" CACHE PATH "Folder of the driver PPD (empty: by the install prefix)")
set(QV_PPD_DIR_USR /usr/share/ppd/qvprint)
set(QV_PPD_DIR_OUTSIDE_USR /usr/local/share/ppd/qvprint)
# Debian's OpenJDK looks in /usr/lib/<multiarch>/jni first and in /usr/lib/jni, never under
# /usr/local: with the /usr prefix the link goes to <libdir>/jni, with any other to /usr/lib/jni, as
# the filter goes to cupsd's folder. Empty: decided by the prefix the install runs with (--prefix).
set(QV_JNI_DIR "" CACHE PATH "Folder of the link to libpelloran for Java clients (empty: by the install prefix)")
set(QV_JNI_DIR_OUTSIDE_USR /usr/lib/jni)
# A build folder configured before kept the folder its configuration chose, whatever the prefix the
# install then ran with: such a value becomes the choice at install time.
if(QV_JNI_DIR STREQUAL "${CMAKE_INSTALL_LIBDIR}/jni" OR QV_JNI_DIR STREQUAL QV_JNI_DIR_OUTSIDE_USR)
    set_property(CACHE QV_JNI_DIR PROPERTY VALUE "")
endif()
if(QV_PPD_DIR STREQUAL "${CMAKE_INSTALL_DATADIR}/ppd/qvprint")
    set_property(CACHE QV_PPD_DIR PROPERTY VALUE "")
endif()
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
# group's programs read it, no one else). A file already there is the site's own and is kept.
function(qv_install_private_config file destination group)
    if(IS_ABSOLUTE ${destination})
        set(full ${destination})
    else()
        set(full ${CMAKE_INSTALL_PREFIX}/${destination})
    endif()
    get_filename_component(name ${file} NAME)
    install(CODE "
        set(target \"\$ENV{DESTDIR}${full}/${name}\")
        if(EXISTS \"\${target}\")
            message(STATUS \"Keeping the existing \${target}\")
        else()
            file(INSTALL \"${file}\" DESTINATION \"${full}\"
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
        endif()
        execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(uid STREQUAL \"0\")
            execute_process(COMMAND chown root:${group} \"\${target}\" RESULT_VARIABLE failed)
            if(failed)
                message(WARNING \"\${target}: could not give it to group ${group}; the filter cannot read it\")
            endif()
        else()
            message(STATUS \"Not root: give \${target} to root:${group} (mode 0640) for the filter to read it\")
        endif()")
endfunction()
