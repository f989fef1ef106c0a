include_guard(GLOBAL)
include(QvTargets)

# qv_add_qt_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# A GoogleTest program for windowed code: its main (tests/support/QtTestMain.cpp) makes the
# QApplication, QTest is linked for key and mouse input, and CTest runs it on Qt's offscreen
# platform. Sources get moc and uic. Under AddressSanitizer, LeakSanitizer skips the leak of Qt's
# offscreen plugin (cmake/lsan-qt-offscreen.supp).
function(qv_add_qt_gtest name)
    if(NOT QV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT TARGET qv_qt_test_main)
        add_library(qv_qt_test_main OBJECT ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
        target_link_libraries(qv_qt_test_main PUBLIC Qt5::Widgets GTest::gtest)
        # The tests' shared helpers (TabWalk.h).
        target_include_directories(qv_qt_test_main PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
    endif()
    set(timeout)
    if(ARG_TIMEOUT)
        set(timeout TIMEOUT ${ARG_TIMEOUT})
    endif()
    qv_add_gtest(${name} SOURCES ${ARG_SOURCES} LIBS qv_qt_test_main ${ARG_LIBS} Qt5::Widgets Qt5::Test
                 LABELS ${ARG_LABELS} ${timeout})
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
    qv_set_qt_test_environment(${name})
endfunction()

# qv_set_qt_test_environment(<test>)
# Runs a test of windowed code (GoogleTest or QTest) on Qt's offscreen platform, with the leak of
# that plugin skipped under AddressSanitizer. Its temporary folder is its own, as every test's (the
# local databases' lock file lives there, and tests running side by side would otherwise wait on one
# another's).
function(qv_set_qt_test_environment name)
    set(environment QT_QPA_PLATFORM=offscreen)
    if(QV_SANITIZE MATCHES "address" OR QV_BUILD_FUZZERS)
        list(APPEND environment
             "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-qt-offscreen.supp")
    endif()
    if(QV_SANITIZE MATCHES "thread")
        list(APPEND environment
             "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan-qt.supp")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# qv_link_window_managed_display(<target>)
# Links a test that runs under an X server and window manager of its own
# (tests/support/WindowManagedDisplay.h). The caller builds such a test only where find_library
# found libxcb (QV_XCB_LIBRARY).
function(qv_link_window_managed_display name)
    find_library(QV_XCB_LIBRARY xcb)
    if(NOT QV_XCB_LIBRARY)
        return()
    endif()
    if(NOT TARGET qv_window_managed_display)
        add_library(qv_window_managed_display STATIC ${PROJECT_SOURCE_DIR}/tests/support/WindowManagedDisplay.cpp)
        target_include_directories(qv_window_managed_display PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
        target_link_libraries(qv_window_managed_display PUBLIC Qt5::Widgets ${QV_XCB_LIBRARY})
    endif()
    target_link_libraries(${name} PRIVATE qv_window_managed_display)
endfunction()

# qv_add_qt_fuzzers(TARGETS <name>... LIBS ...)
# libFuzzer targets of code that needs Qt's application object (client/fuzz/FuzzApplication.h makes
# it): <name>.cpp each, seeded from corpus/<name without "Fuzzer">, run briefly in the sanitizer
# stage on the offscreen platform. LeakSanitizer takes whole stacks here: the suppressions name Qt
# functions that the fast unwinder does not reach, and that lie below the default 30 frames when the
# input nests deep (Qt's JSON parser takes two frames a level), so stacks keep the most frames
# AddressSanitizer allows.
function(qv_add_qt_fuzzers)
    cmake_parse_arguments(ARG "" "" "TARGETS;LIBS" ${ARGN})
    foreach(name ${ARG_TARGETS})
        string(REPLACE "Fuzzer" "" corpus ${name})
        qv_add_fuzzer(${name}
            SOURCES ${name}.cpp
            LIBS ${ARG_LIBS}
            CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${corpus}
            SECONDS 10
            ARGS -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=256 -max_len=8192)
        if(NOT TARGET ${name})
            continue()
        endif()
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/client/fuzz)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT
            "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-qt-offscreen.supp:fast_unwind_on_malloc=0:malloc_context_size=255")
    endforeach()
endfunction()
