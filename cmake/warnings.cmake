# Warnings per target: kline_warnings(<target>)
function(kline_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough)
  if(KLINE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
