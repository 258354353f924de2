# Under Wine the layer tests read the screen's pixels: nothing else may draw on the display meanwhile.
if(WIN32)
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
endif()
