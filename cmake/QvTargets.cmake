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
endfunction()

# qv_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One test program per class or flow; each becomes one CTest test run from the build folder.
function(qv_add_gtest name)
    if(NOT QV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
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
