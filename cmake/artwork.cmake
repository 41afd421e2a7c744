# Gauge bitmaps from SVG sources, drawn at build time by svg2bmp (tools/artwork).
#
#   add_gauge_bitmap(<out_var> SOURCE <svg> ID <resource id> WIDTH <w> HEIGHT <h>)
#
# Adds a build step that draws <svg> (relative paths are taken from the current source
# directory) into ${CMAKE_CURRENT_BINARY_DIR}/bitmaps/<id>.bmp, refusing an SVG whose
# declared size is not <w> x <h>, and appends that path to <out_var> in the caller's scope.
# List the paths among a module's sources (or its resource script's dependencies) so that
# the bitmaps are drawn before the resource compiler embeds them.
#
# A native build uses the svg2bmp target it builds itself. A cross build (the Windows
# modules) cannot run what it compiles, so it takes the svg2bmp of a native build from
# GAUGE_SVG2BMP.

set(GAUGE_SVG2BMP "" CACHE FILEPATH
    "svg2bmp built by a native build; used to draw gauge bitmaps when cross-compiling")

function(add_gauge_bitmap out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;ID;WIDTH;HEIGHT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_gauge_bitmap: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(key SOURCE ID WIDTH HEIGHT)
    if(NOT DEFINED arg_${key} OR arg_${key} STREQUAL "")
      message(FATAL_ERROR "add_gauge_bitmap: ${key} is required")
    endif()
  endforeach()
  foreach(key ID WIDTH HEIGHT)
    if(NOT arg_${key} MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "add_gauge_bitmap: ${key} must be a positive whole number, not '${arg_${key}}'")
    endif()
  endforeach()

  cmake_path(ABSOLUTE_PATH arg_SOURCE BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE source)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "add_gauge_bitmap: bitmap ${arg_ID}: no artwork source ${source}")
  endif()

  # One bitmap per identifier in a directory (a directory builds one module).
  get_property(ids DIRECTORY PROPERTY GAUGE_BITMAP_IDS)
  if(arg_ID IN_LIST ids)
    message(FATAL_ERROR "add_gauge_bitmap: bitmap ${arg_ID} is already declared in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY GAUGE_BITMAP_IDS "${arg_ID}")

  if(CMAKE_CROSSCOMPILING)
    if(NOT GAUGE_SVG2BMP)
      message(FATAL_ERROR
        "add_gauge_bitmap: a cross build draws its bitmaps with the svg2bmp of a native build; "
        "build natively first and pass -DGAUGE_SVG2BMP=<native build>/tools/artwork/svg2bmp")
    endif()
    set(tool "${GAUGE_SVG2BMP}")
    set(tool_dependency "${GAUGE_SVG2BMP}")
  else()
    set(tool "$<TARGET_FILE:svg2bmp>")
    set(tool_dependency svg2bmp)
  endif()

  set(output "${CMAKE_CURRENT_BINARY_DIR}/bitmaps/${arg_ID}.bmp")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/bitmaps")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${tool}" --width ${arg_WIDTH} --height ${arg_HEIGHT} "${source}" "${output}"
    DEPENDS "${source}" ${tool_dependency}
    COMMENT "Drawing bitmap ${arg_ID} (${arg_WIDTH}x${arg_HEIGHT}) from ${arg_SOURCE}"
    VERBATIM)

  set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()
