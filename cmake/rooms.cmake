# Collects the sources below a folder for this platform: foo_win.cpp only in the
# Windows build, foo_posix.cpp only in the host build, everything else in both.
function(brm_collect_sources out dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# One test program per folder under tests/, run by ctest (under Wine in the Windows build).
function(brm_add_test_folder name dir)
  brm_collect_sources(sources ${dir})
  list(FILTER sources INCLUDE REGEX "_test(_win|_posix)?\\.cpp$")
  if(NOT sources)
    return()
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${dir}/*_support.cpp)
  add_executable(${name} ${sources} ${support})
  if(WIN32)
    # The program's icon resource, so shell tests find the icon as the exe does.
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/resources/brindlemarch.rc)
  endif()
  target_link_libraries(${name} PRIVATE brm_test_support)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  brm_place_runtime_dlls(${name})
  add_test(NAME ${name} COMMAND ${name})
  # Under Wine a test that hangs is most often one whose wineserver crashed under it: the test
  # command runs failed Windows tests again in a new prefix, so give up on a hung one sooner.
  if(WIN32)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
  # A folder may add runs of its program (other arguments or environment).
  if(EXISTS ${dir}/tests.cmake)
    include(${dir}/tests.cmake)
  endif()
endfunction()
