include_guard(GLOBAL)

# qv_add_translation_bundle(<name> [TS <file.ts> ...] [QT_CATALOGUES <catalogue> ...])
# Builds the object library <name>, a Qt resource bundle whose root (":/") holds
#  - one .qm per TS file, compiled by lrelease at build time and named after the .ts file
#    (resources/translations/widgets.ts becomes ":/widgets.qm");
#  - Qt's own published catalogues from QT_INSTALL_TRANSLATIONS (QT_CATALOGUES qt_zh_CN gives
#    ":/qt_zh_CN.qm"), each with every catalogue it names as a dependency: QTranslator refuses a
#    catalogue whose dependencies do not load from the same folder, and Debian's qt_zh_CN.qm holds
#    nothing but such references (qtbase_zh_CN and others).
# Link <name> straight into each program or test that loads the files: an object library keeps the
# bundle's registration code, which the linker would drop from a static library.
function(qv_add_translation_bundle name)
    cmake_parse_arguments(ARG "" "" "TS;QT_CATALOGUES" ${ARGN})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
    file(MAKE_DIRECTORY ${dir})

    set(ts_files)
    foreach(ts ${ARG_TS})
        get_filename_component(ts ${ts} ABSOLUTE)
        set_source_files_properties(${ts} PROPERTIES OUTPUT_LOCATION ${dir})
        list(APPEND ts_files ${ts})
    endforeach()
    set(qm_files)
    if(ts_files)
        qt5_add_translation(qm_files ${ts_files})
    endif()

    if(ARG_QT_CATALOGUES)
        _qv_qt_translations_dir(qt_dir)
        set(pending ${ARG_QT_CATALOGUES})
        set(done)
        while(pending)
            list(POP_FRONT pending catalogue)
            if(catalogue IN_LIST done)
                continue()
            endif()
            list(APPEND done ${catalogue})
            set(source ${qt_dir}/${catalogue}.qm)
            if(NOT EXISTS ${source})
                message(FATAL_ERROR "Qt catalogue ${source} is missing (Debian: qttranslations5-l10n)")
            endif()
            configure_file(${source} ${dir}/${catalogue}.qm COPYONLY)
            list(APPEND qm_files ${dir}/${catalogue}.qm)
            _qv_qm_dependencies(${source} deps)
            list(APPEND pending ${deps})
        endwhile()
    endif()

    set(entries)
    foreach(qm ${qm_files})
        get_filename_component(alias ${qm} NAME)
        string(APPEND entries "    <file alias=\"${alias}\">${qm}</file>\n")
    endforeach()
    set(qrc ${dir}/${name}.qrc)
    file(CONFIGURE OUTPUT ${qrc}
         CONTENT "<RCC>\n  <qresource prefix=\"/\">\n${entries}  </qresource>\n</RCC>\n" @ONLY)
    qt5_add_resources(rcc_sources ${qrc})
    add_library(${name} OBJECT ${rcc_sources})
    target_link_libraries(${name} PUBLIC Qt5::Core)
endfunction()

function(_qv_qt_translations_dir out)
    get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
    execute_process(COMMAND ${qmake} -query QT_INSTALL_TRANSLATIONS OUTPUT_VARIABLE dir
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${out} ${dir} PARENT_SCOPE)
endfunction()

# The catalogues that a .qm file loads along with itself, read through lconvert.
function(_qv_qm_dependencies qm out)
    get_target_property(lconvert Qt5::lconvert IMPORTED_LOCATION)
    execute_process(COMMAND ${lconvert} -i ${qm} -of ts -o - OUTPUT_VARIABLE text
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "<dependency catalog=\"[^\"]+\"" matches "${text}")
    set(deps)
    foreach(m ${matches})
        string(REGEX REPLACE "^<dependency catalog=\"([^\"]+)\"$" "\\1" dep "${m}")
        list(APPEND deps ${dep})
    endforeach()
    set(${out} ${deps} PARENT_SCOPE)
endfunction()
