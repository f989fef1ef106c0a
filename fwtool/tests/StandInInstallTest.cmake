# cmake -DSOURCE=<standin-install> -DWORK=<folder> -DGENERATOR=<generator> -DC_COMPILER=<cc> -P this
# Configures, builds and installs a Quintrel into a staging folder: with the stand-in the install
# fails before it writes anything, the staging folder left empty; without it Quintrel is installed.
foreach(standin ON OFF)
    set(build ${WORK}/build-${standin})
    set(stage ${WORK}/stage-${standin})
    file(REMOVE_RECURSE ${build} ${stage})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G ${GENERATOR}
                            -DCMAKE_C_COMPILER=${C_COMPILER} -DQV_USB_STANDIN=${standin}
                    RESULT_VARIABLE configured OUTPUT_QUIET)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE built OUTPUT_QUIET)
    if(NOT configured EQUAL 0 OR NOT built EQUAL 0)
        message(FATAL_ERROR "the Quintrel stand-in project did not build (QV_USB_STANDIN=${standin})")
    endif()
    set(ENV{DESTDIR} ${stage})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix /
                    RESULT_VARIABLE installed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(program ${stage}/opt/qvprint/bin/Quintrel)
    if(standin)
        file(GLOB_RECURSE written LIST_DIRECTORIES true ${stage}/*)
        if(installed EQUAL 0 OR written)
            message(FATAL_ERROR "a build with the stand-in was installed, in part or whole (${written}):\n${output}")
        endif()
        if(NOT output MATCHES "QV_USB_STANDIN=ON")
            message(FATAL_ERROR "the refused install does not say why:\n${output}")
        endif()
    elseif(NOT installed EQUAL 0 OR NOT EXISTS ${program})
        message(FATAL_ERROR "a Quintrel without the stand-in was not installed:\n${output}")
    endif()
endforeach()
