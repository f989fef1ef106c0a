# Installs the Quintrel program, unless it takes a stand-in printer from QUINTREL_USB_STANDIN: such a
# build is for running against printer-sim, and an installed Quintrel must only ever talk to a real
# printer on USB. Then the whole install is refused, before it writes anything, with the reason.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/QvInstallCheck.cmake)

function(quintrel_install_program target destination with_standin)
    if(with_standin)
        qv_refuse_install("${target} is built with QV_USB_STANDIN=ON, for printer-sim only: install from \
a build folder of its own configured with QV_USB_STANDIN=OFF")
    else()
        install(TARGETS ${target} DESTINATION ${destination})
    endif()
endfunction()
