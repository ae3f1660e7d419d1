# The translation template, made by lupdate from the sources, and the translations kept in translations/,
# made into .qm files by lrelease. Both land in <build>/translations, where the program built there looks
# for them beside its assets.
set(CORVANE_TRANSLATIONS_DIR ${PROJECT_BINARY_DIR}/translations)
set(CORVANE_TRANSLATION_TEMPLATE ${CORVANE_TRANSLATIONS_DIR}/corvane.ts)

# corvane_lrelease(OUT_VAR OUTPUT_DIR TS_FILE...): a build rule per TS_FILE that makes
# OUTPUT_DIR/<its name>.qm; OUT_VAR gets the .qm files, for a target to depend on.
function(corvane_lrelease out_var output_dir)
    set(qm_files)
    foreach(ts IN LISTS ARGN)
        get_filename_component(name ${ts} NAME_WE)
        set(qm ${output_dir}/${name}.qm)
        add_custom_command(OUTPUT ${qm}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
            COMMAND Qt6::lrelease -silent ${ts} -qm ${qm}
            DEPENDS ${ts}
            VERBATIM)
        list(APPEND qm_files ${qm})
    endforeach()
    set(${out_var} ${qm_files} PARENT_SCOPE)
endfunction()

# Every tr(), QCoreApplication::translate() and QT_TRANSLATE_NOOP() text of the program, without
# translations: what a translator starts a corvane_<language>.ts from. Made afresh each time, so texts
# that left the sources leave the template too.
set(_corvane_translated_sources ${PROJECT_SOURCE_DIR}/src/main.cpp ${CORVANE_LIB_SOURCES})
add_custom_command(OUTPUT ${CORVANE_TRANSLATION_TEMPLATE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_TRANSLATIONS_DIR}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${CORVANE_TRANSLATION_TEMPLATE}
    COMMAND Qt6::lupdate -silent -no-obsolete -no-ui-lines -locations relative -source-language en
            -I ${PROJECT_SOURCE_DIR}/src ${_corvane_translated_sources} -ts ${CORVANE_TRANSLATION_TEMPLATE}
    DEPENDS ${_corvane_translated_sources}
    VERBATIM)

file(GLOB CORVANE_TS_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/translations/corvane_*.ts)
corvane_lrelease(CORVANE_QM_FILES ${CORVANE_TRANSLATIONS_DIR} ${CORVANE_TS_FILES})
add_custom_target(corvane_translations ALL DEPENDS ${CORVANE_TRANSLATION_TEMPLATE} ${CORVANE_QM_FILES})
if(CORVANE_QM_FILES)
    install(FILES ${CORVANE_QM_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/translations)
endif()
