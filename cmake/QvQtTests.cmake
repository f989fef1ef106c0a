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
# that plugin skipped under AddressSanitizer and a temporary folder of its own.
function(qv_set_qt_test_environment name)
    # A temporary folder of its own: the local databases' lock file lives there, and tests running
    # side by side would otherwise wait on one another's.
    set(temporary ${CMAKE_CURRENT_BINARY_DIR}/${name}-tmp)
    file(MAKE_DIRECTORY ${temporary})
    set(environment QT_QPA_PLATFORM=offscreen TMPDIR=${temporary})
    if(QV_SANITIZE MATCHES "address" OR QV_BUILD_FUZZERS)
        list(APPEND environment
             "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-qt-offscreen.supp")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
