# Layering held by the build. Every library names the libraries it may use;
# its files may include (with "...") only their own headers and the headers
# those libraries expose. A build step per library checks its files before
# they compile, so a wrong-way include fails the build where it is written.
#
#   kline_layering(<target> [USES <library>...] [FILES <file>...] [EXPOSES <header>...])
#
# FILES: the target's files, relative to its folder; default every .h/.cpp in
#   the folder that no earlier library of the same folder claimed.
# EXPOSES: what dependents may include; default all of the target's headers.
# An angle-bracket include of a project header (<sim/sim_time.h>) counts as
# the quoted form; other angle includes (the standard library, the system, Qt)
# are not checked: a Qt-free library has no Qt include path, so the compiler
# already refuses Qt there.

function(kline_layering target)
  cmake_parse_arguments(L "" "" "USES;FILES;EXPOSES" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(claimed GLOBAL PROPERTY KLINE_LAYERING_CLAIMED_${folder})
  if(L_FILES)
    set(files ${L_FILES})
  else()
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(claimed)
      list(REMOVE_ITEM files ${claimed})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY KLINE_LAYERING_CLAIMED_${folder} ${files})

  set(own "")
  set(absolute "")
  foreach(file IN LISTS files)
    list(APPEND own ${folder}/${file})
    list(APPEND absolute ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(L_EXPOSES)
    set(exposed "")
    foreach(header IN LISTS L_EXPOSES)
      list(APPEND exposed ${folder}/${header})
    endforeach()
  else()
    set(exposed ${own})
    list(FILTER exposed INCLUDE REGEX "\\.h$")
  endif()
  set_property(GLOBAL PROPERTY KLINE_LAYERING_EXPOSED_${target} ${exposed})

  set(allowed ${own})
  foreach(library IN LISTS L_USES)
    get_property(known GLOBAL PROPERTY KLINE_LAYERING_EXPOSED_${library} SET)
    if(NOT known)
      message(FATAL_ERROR "kline_layering(${target}): ${library} has no layering rule (define it first)")
    endif()
    get_property(headers GLOBAL PROPERTY KLINE_LAYERING_EXPOSED_${library})
    list(APPEND allowed ${headers})
  endforeach()

  set(rules ${CMAKE_CURRENT_BINARY_DIR}/${target}_layering_rules.cmake)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_layering.stamp)
  file(CONFIGURE OUTPUT ${rules} CONTENT
"set(TARGET \"${target}\")
set(USES \"${L_USES}\")
set(ROOT \"${PROJECT_SOURCE_DIR}\")
set(FILES \"${own}\")
set(ALLOWED \"${allowed}\")
")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules} -P ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${absolute} ${rules} ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_layering DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layering)
endfunction()
