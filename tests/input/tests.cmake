# Under Wine the tests inject mouse motion that moves the display's one cursor: they run alone. The hot
# key is typed as real X key presses, inside a Wine virtual desktop.
if(WIN32)
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  add_test(NAME ${name}_hot_key_desktop
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/hot_key_desktop.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name}_hot_key_desktop PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
endif()
