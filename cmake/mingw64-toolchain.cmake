# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# Chainloaded by the Qt SDK's toolchain file (scripts/windows/build.sh does it):
#   -DCMAKE_TOOLCHAIN_FILE=<sdk>/lib/cmake/Qt6/qt.toolchain.cmake
#   -DQT_CHAINLOAD_TOOLCHAIN_FILE=<repo>/cmake/mingw64-toolchain.cmake
#   -DQT_HOST_PATH=/usr
# Needs g++-mingw-w64-x86-64-posix; the tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
# The -posix compilers: std::thread and the mingw runtime DLLs of the SDK
# (libwinpthread) are built with that thread model.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
find_program(MINGW_AR ${MINGW_TRIPLET}-ar REQUIRED)
find_program(MINGW_RANLIB ${MINGW_TRIPLET}-ranlib REQUIRED)
set(CMAKE_AR "${MINGW_AR}" CACHE FILEPATH "mingw ar")
set(CMAKE_RANLIB "${MINGW_RANLIB}" CACHE FILEPATH "mingw ranlib")

# Headers and libraries only from the mingw root (the Qt toolchain file adds
# the SDK); programs (moc, rcc, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest starts the .exe files through Wine. wine64 itself, not Debian's
# /usr/bin/wine wrapper, which looks for a 32-bit Wine first.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(MINGW_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
    find_program(MINGW_WINE NAMES wine64 wine)
    if(MINGW_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR "${MINGW_WINE}")
    endif()
endif()
