# Cross-build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads
# flavour, which std::thread and GoogleTest need). Tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SEALKIT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SEALKIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SEALKIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SEALKIT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SEALKIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GoogleTest is cross-built into a prefix of its own outside the root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(SEALKIT_WINE NAMES wine wine64)
if(SEALKIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SEALKIT_WINE})
endif()
