# Run at installation: the font beside the programs, and the data folder's group and modes.
set(root "$ENV{DESTDIR}${QV_APP_DIR}")

# Debian's WenQuanYi Zen Hei (fonts-wqy-zenhei) under the name the programs load.
set(font /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc)
file(MAKE_DIRECTORY "${root}/bin")
if(EXISTS "${font}" AND NOT EXISTS "${root}/bin/wqy-zenhei.ttf")
    file(CREATE_LINK "${font}" "${root}/bin/wqy-zenhei.ttf" SYMBOLIC)
    # Listed in install_manifest.txt with the files, so that removing what it names undoes it.
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${QV_APP_DIR}/bin/wqy-zenhei.ttf")
endif()

# Group and modes need root and the real system; a staged install (DESTDIR) leaves them to the
# package's own scripts.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT uid STREQUAL "0")
    message(STATUS "Data folder ${root}/data: as root, give it the group ${QV_DATA_GROUP} and mode 2775 "
                   "(database/ 2770)")
    return()
endif()
execute_process(COMMAND getent group ${QV_DATA_GROUP} RESULT_VARIABLE missing OUTPUT_QUIET)
if(missing)
    # 9: made meanwhile (by the site, or another program), which is as good.
    execute_process(COMMAND groupadd --system ${QV_DATA_GROUP} RESULT_VARIABLE failed)
    if(failed AND NOT failed EQUAL 9)
        message(FATAL_ERROR "cannot make the group ${QV_DATA_GROUP}")
    endif()
endif()
execute_process(COMMAND chown root:${QV_DATA_GROUP} "${root}/data" "${root}/data/database")
execute_process(COMMAND chmod 2775 "${root}/data")
execute_process(COMMAND chmod 2770 "${root}/data/database")
message(STATUS "Data folder ${root}/data: written by root and the group ${QV_DATA_GROUP}")
