# Cross-compiling for Windows x86-64 with mingw-w64 (posix thread model, so
# that std::thread and friends work), on a Debian host.
#
# Libraries are found only in the private prefix that scripts/build-windows
# fills (KORVANIX_WIN_DEPS) and in the mingw-w64 system root, never on the
# host. Programs are linked statically, so the .exe needs no DLL beyond those
# Windows ships. Tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR) in a
# private Wine prefix (KORVANIX_WINEPREFIX).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANIX_MINGW_TRIPLE}-windres)

# The private prefix; try_compile projects get the same value.
if(NOT KORVANIX_WIN_DEPS)
  if(DEFINED ENV{KORVANIX_WIN_DEPS})
    set(KORVANIX_WIN_DEPS "$ENV{KORVANIX_WIN_DEPS}")
  else()
    get_filename_component(KORVANIX_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix" ABSOLUTE)
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANIX_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH "${KORVANIX_WIN_DEPS}" /usr/${KORVANIX_MINGW_TRIPLE})
set(CMAKE_PREFIX_PATH "${KORVANIX_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs the test programs. WINEDEBUG keeps its diagnostics off the
# output that tests compare; the DLL overrides skip the Mono and Gecko
# installers that a new prefix would otherwise try to start.
find_program(KORVANIX_WINE wine)
if(KORVANIX_WINE)
  if(NOT KORVANIX_WINEPREFIX)
    if(DEFINED ENV{KORVANIX_WINEPREFIX})
      set(KORVANIX_WINEPREFIX "$ENV{KORVANIX_WINEPREFIX}")
    else()
      get_filename_component(KORVANIX_WINEPREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-windows/wine" ABSOLUTE)
    endif()
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "WINEPREFIX=${KORVANIX_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${KORVANIX_WINE})
endif()
