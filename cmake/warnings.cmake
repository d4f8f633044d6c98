# Warnings per target: kline_warnings(<target>)
function(kline_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough)
  # GCC 12 takes `"text" + std::string(...)` for an overlapping memcpy once
  # it inlines the string's insert at -O2 and above (a known false positive
  # of that release, in its own char_traits.h): the optimised builds would
  # warn at every such line.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(KLINE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
