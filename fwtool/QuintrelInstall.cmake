# Installs the Quintrel program, unless it takes a stand-in printer from QUINTREL_USB_STANDIN: such a
# build is for running against printer-sim, and an installed Quintrel must only ever talk to a real
# printer on USB. Installing one stops the install with the reason.
function(quintrel_install_program target destination with_standin)
    if(with_standin)
        install(CODE "message(FATAL_ERROR \"${target} is built with QV_USB_STANDIN=ON and is not installed: \"
                                          \"configure with QV_USB_STANDIN=OFF to install it\")")
    else()
        install(TARGETS ${target} DESTINATION ${destination})
    endif()
endfunction()
