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

# The test command (scripts/test.sh) runs QV_TEST_SLOTS_PER_CORE tests per core: most tests spend
# their run waiting on printers, cupsd and deadlines (under the sanitizers they do not, and the
# command sets one). A test that keeps a core busy for its whole run takes that many slots
# (qv_test_keeps_a_core_busy), so that two of them never share one core.
set(QV_TEST_SLOTS_PER_CORE 2 CACHE STRING "Tests the test command runs per core")

# qv_test_keeps_a_core_busy(<test>...)
function(qv_test_keeps_a_core_busy)
    set_tests_properties(${ARGN} PROPERTIES PROCESSORS ${QV_TEST_SLOTS_PER_CORE})
endfunction()

# Every test, whatever adds it, runs with a temporary folder of its own that goes with it, and fails
# when it passes but leaves something there (tests/support/own_tmpdir.py): add_test puts that program
# in front of the test's command, so that a test added anywhere, now or later, runs so too. A program
# the command names by its target becomes its file.
find_program(PYTHON3_SYSTEM /usr/bin/python3 NO_DEFAULT_PATH)
set(QV_OWN_TMPDIR ${PROJECT_SOURCE_DIR}/tests/support/own_tmpdir.py)
function(add_test)
    if(NOT PYTHON3_SYSTEM)
        message(FATAL_ERROR "The tests run through ${QV_OWN_TMPDIR}, which needs /usr/bin/python3")
    endif()
    set(launcher ${PYTHON3_SYSTEM} -I -S ${QV_OWN_TMPDIR})
    if(NOT ARGV0 STREQUAL "NAME")
        list(POP_FRONT ARGV name)
        _add_test(${name} ${launcher} ${ARGV})
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 0 ARG "COMMAND_EXPAND_LISTS" "NAME;WORKING_DIRECTORY"
                          "COMMAND;CONFIGURATIONS")
    list(POP_FRONT ARG_COMMAND program)
    if(TARGET ${program})
        set(program $<TARGET_FILE:${program}>)
    endif()
    set(options)
    if(ARG_WORKING_DIRECTORY)
        list(APPEND options WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    endif()
    if(ARG_CONFIGURATIONS)
        list(APPEND options CONFIGURATIONS ${ARG_CONFIGURATIONS})
    endif()
    if(ARG_COMMAND_EXPAND_LISTS)
        list(APPEND options COMMAND_EXPAND_LISTS)
    endif()
    _add_test(NAME ${ARG_NAME} COMMAND ${launcher} ${program} ${ARG_COMMAND} ${options})
endfunction()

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
    # The tests' shared helpers (TemporaryFolder.h).
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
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
        # libFuzzer runs flat out for its whole time.
        qv_test_keeps_a_core_busy(${name})
    endif()
endfunction()

# ---- Installation ----------------------------------------------------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/QvInstallFolders.cmake)
