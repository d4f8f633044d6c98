# One test executable per area:
#   kline_add_test(<name> SOURCES a.cpp b.cpp LIBS core sim [QT] [REALTIME] [TIMEOUT s])
# QT links the Qt test main (QApplication, offscreen by default) instead of gtest_main.
# REALTIME: tests on the wall clock; labelled `realtime` and run alone
# (RUN_SERIAL), so that the rest of the suite does not load the machine under them.
function(kline_add_test name)
  cmake_parse_arguments(T "QT;REALTIME" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kline_warnings(${name})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} kline_qt_test_main GTest::gtest Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gtest)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(extra "")
  if(T_REALTIME)
    set(extra LABELS realtime RUN_SERIAL TRUE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # The binary cannot run at build time; CTest runs it whole through
    # CMAKE_CROSSCOMPILING_EMULATOR (scripts/windows: Wine in a prefix of its own).
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ${extra})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${extra})
  endif()
endfunction()
