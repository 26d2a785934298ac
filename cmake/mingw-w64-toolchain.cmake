# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads), against the libraries
# that scripts/make-windows-sdk puts into one prefix:
#
#   cmake --preset windows-mingw        (TOLVAN_WINDOWS_SDK from the environment)
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-toolchain.cmake \
#         -DTOLVAN_WINDOWS_SDK=<the SDK folder> -DQT_HOST_PATH=/usr \
#         -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
#
# Qt's host tools (moc, rcc, uic) are Debian's Qt of the same version (QT_HOST_PATH).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tolvan_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tolvan_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tolvan_target}-g++-posix)
set(CMAKE_RC_COMPILER ${_tolvan_target}-windres)
set(CMAKE_AR ${_tolvan_target}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tolvan_target}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_STRIP ${_tolvan_target}-strip CACHE FILEPATH "")

# The SDK's folder, kept in the cache so that a later configure (and every try_compile) finds it.
if(NOT TOLVAN_WINDOWS_SDK AND DEFINED ENV{TOLVAN_WINDOWS_SDK})
    set(TOLVAN_WINDOWS_SDK "$ENV{TOLVAN_WINDOWS_SDK}")
endif()
set(TOLVAN_WINDOWS_SDK "${TOLVAN_WINDOWS_SDK}" CACHE PATH "The prefix of scripts/make-windows-sdk")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAN_WINDOWS_SDK)

# Libraries, headers and packages only from the mingw-w64 tree and the SDK; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_tolvan_target})
if(TOLVAN_WINDOWS_SDK)
    list(APPEND CMAKE_FIND_ROOT_PATH "${TOLVAN_WINDOWS_SDK}")
    list(APPEND CMAKE_PREFIX_PATH "${TOLVAN_WINDOWS_SDK}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Which DLLs a program needs is read from its import table with the cross objdump.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${_tolvan_target}-objdump)
