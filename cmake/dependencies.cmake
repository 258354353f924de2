# Third-party pieces, all from Debian packages: Boost (Asio, Beast; header-only),
# nlohmann/json (header-only), libgcrypt with libgpg-error.
add_library(brm_deps INTERFACE)
# Every C++ file that uses them starts with Asio's configuration decided the same way, and a file
# compiled with another one fails to link (see src/base/asio_config.h).
target_compile_options(brm_deps INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/src/base/asio_config.h>")

if(WIN32)
  # MinGW does not search /usr/include; expose only the header-only libraries to it.
  set(BRM_HEADER_ONLY ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${BRM_HEADER_ONLY})
  foreach(dir boost nlohmann)
    if(NOT EXISTS ${BRM_HEADER_ONLY}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${BRM_HEADER_ONLY}/${dir} SYMBOLIC)
    endif()
  endforeach()
  # Boost.Asio picks its thread type from _POSIX_THREADS, which MinGW's <pthread.h> defines: a file
  # that includes a standard threading header first would get posix_thread, one that includes Asio
  # first win_thread, and the linker would keep one shape of their shared functions. One choice
  # for every file of the build.
  add_compile_definitions(BOOST_ASIO_HAS_PTHREADS=1)
  set(BRM_MINGW_ROOT /usr/${BRM_MINGW_TRIPLE})
  target_include_directories(brm_deps SYSTEM INTERFACE ${BRM_HEADER_ONLY} ${BRM_MINGW_ROOT}/include)
  target_compile_definitions(brm_deps INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 UNICODE _UNICODE
    WIN32_LEAN_AND_MEAN NOMINMAX)
  # libgcrypt and libgpg-error are linked as the DLLs Debian ships; everything else static.
  target_link_libraries(brm_deps INTERFACE
    ${BRM_MINGW_ROOT}/lib/libgcrypt.dll.a ${BRM_MINGW_ROOT}/lib/libgpg-error.dll.a
    ws2_32 mswsock iphlpapi crypt32 ole32 oleaut32 uuid shell32 shlwapi user32 gdi32 dwmapi
    -static -static-libgcc -static-libstdc++)
  # Debian's DLLs carry their symbol tables, four fifths of their size; the program and the tests
  # get copies without them.
  set(BRM_RUNTIME_DLLS "")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/runtime-dlls)
  foreach(dll libgcrypt-20.dll libgpg-error-0.dll)
    set(stripped ${CMAKE_BINARY_DIR}/runtime-dlls/${dll})
    add_custom_command(OUTPUT ${stripped}
      COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${stripped} ${BRM_MINGW_ROOT}/bin/${dll}
      DEPENDS ${BRM_MINGW_ROOT}/bin/${dll}
      COMMENT "Stripping ${dll}")
    list(APPEND BRM_RUNTIME_DLLS ${stripped})
  endforeach()
  add_custom_target(brm_runtime_dlls DEPENDS ${BRM_RUNTIME_DLLS})
else()
  find_package(Threads REQUIRED)
  find_path(BRM_BOOST_INCLUDE boost/asio.hpp REQUIRED)
  find_path(BRM_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
  find_library(BRM_GCRYPT gcrypt REQUIRED)
  find_library(BRM_GPG_ERROR gpg-error REQUIRED)
  target_include_directories(brm_deps SYSTEM INTERFACE ${BRM_BOOST_INCLUDE} ${BRM_JSON_INCLUDE})
  target_link_libraries(brm_deps INTERFACE ${BRM_GCRYPT} ${BRM_GPG_ERROR} Threads::Threads)
  set(BRM_RUNTIME_DLLS "")
endif()

# Puts the DLLs the program needs beside an executable.
function(brm_place_runtime_dlls target)
  if(TARGET brm_runtime_dlls)
    add_dependencies(${target} brm_runtime_dlls)
  endif()
  foreach(dll ${BRM_RUNTIME_DLLS})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} $<TARGET_FILE_DIR:${target}>)
  endforeach()
endfunction()

# The program as a user gets it carries no symbol table (two thirds of the linked file); they stay
# beside it in <program>.debug, which gdb and addr2line find through the link the stripped file
# keeps to it.
function(brm_strip_program target)
  if(NOT WIN32)
    return()
  endif()
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_STRIP} --strip-all ${file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
