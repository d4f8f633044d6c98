# Cross-build for Windows x64 with Debian's MinGW-w64 (POSIX threads, so that
# std::thread and std::mutex work).
#
# Prefixes holding Windows builds of Qt and GoogleTest are given as
# KLINE_QT_MINGW_PREFIX and KLINE_GTEST_MINGW_PREFIX (cache or environment);
# scripts/windows sets both. The MinGW sysroot re-roots every package search,
# so each prefix is added as a root of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
foreach(var KLINE_QT_MINGW_PREFIX KLINE_GTEST_MINGW_PREFIX)
  if(NOT ${var} AND DEFINED ENV{${var}})
    set(${var} "$ENV{${var}}")
  endif()
  if(${var})
    list(PREPEND CMAKE_FIND_ROOT_PATH "${${var}}")
    # The packages' own folder, not the prefix: a prefix equal to a root is
    # joined onto itself by the re-rooting.
    list(PREPEND CMAKE_PREFIX_PATH "${${var}}/lib/cmake")
  endif()
endforeach()
# try_compile projects see the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KLINE_QT_MINGW_PREFIX KLINE_GTEST_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test programs under Wine, in the prefix scripts/windows made.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine_test_run")

# Qt's moc, rcc and uic run on this machine: Debian's own (qt6-base-dev-tools).
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt tools for the cross-build")
endif()


# GCC 12 at -O2 reports std::optional<QString> copies in Qt's headers as
# "may be used uninitialized" (a known false positive of that release); the
# native build, at -O0 in CI, never meets it.
set(CMAKE_CXX_FLAGS_INIT "-Wno-maybe-uninitialized")
