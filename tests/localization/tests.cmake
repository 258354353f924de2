# Under Wine the display language comes from the Unix locale of a fresh
# process, and Wine honours LANG only for a locale glibc can load. The locales
# are compiled into the build folder (LOCPATH) so no system locale is needed.
if(WIN32)
  find_program(BRM_LOCALEDEF localedef)
  set(locale_dir ${CMAKE_BINARY_DIR}/locales)
  foreach(run "de_DE;de-DE;de-DE" "nl_NL;nl-NL;en-US")
    list(GET run 0 locale)
    list(GET run 1 expected_name)
    list(GET run 2 expected_language)
    if(BRM_LOCALEDEF AND NOT EXISTS ${locale_dir}/${locale}.UTF-8)
      file(MAKE_DIRECTORY ${locale_dir})
      execute_process(COMMAND ${BRM_LOCALEDEF} -i ${locale} -f UTF-8 ${locale_dir}/${locale}.UTF-8
                      RESULT_VARIABLE localedef_result OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT EXISTS ${locale_dir}/${locale}.UTF-8)
      message(WARNING "No ${locale}.UTF-8 locale could be compiled; its display-language run is left out")
      continue()
    endif()
    add_test(NAME ${name}_lang_${locale}
             COMMAND ${name} --gtest_filter=SystemUiLocaleFromEnvironment.*)
    set_tests_properties(${name}_lang_${locale} PROPERTIES TIMEOUT 600
      ENVIRONMENT "LANG=${locale}.UTF-8;LC_ALL=;LC_MESSAGES=;LOCPATH=${locale_dir};BRM_EXPECT_UI_LOCALE=${expected_name};BRM_EXPECT_LANGUAGE=${expected_language}")
  endforeach()
endif()
