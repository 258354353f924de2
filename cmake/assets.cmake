# The page's files, Brotli-compressed at build time and compiled into the program.
find_program(BROTLI_PROGRAM brotli REQUIRED)
file(GLOB_RECURSE BRM_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
list(FILTER BRM_UI_FILES EXCLUDE REGEX "/(node_modules|\\.)")
set(BRM_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${BRM_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${BRM_ASSETS_SOURCE}
          -DBROTLI=${BROTLI_PROGRAM} -DWORK=${CMAKE_BINARY_DIR}/generated/ui
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${BRM_UI_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the page")
