# add_gauge(NAME SOURCES <files>... [BITMAPS <id> <svg> <width> <height>]...
#           [BITMAP_FILES <drawn bitmaps>...] [OUTPUT_DIRECTORY <dir>])
#
# One gauge module from the sources of its folder and the gauge runtime:
# on Linux the shared library modules/NAME.so exporting only Linkage and
# ImportTable; on 32-bit Windows the DLL modules/NAME.gau.
# A module given an OUTPUT_DIRECTORY of its own (a test fixture) lands there
# and is not one of the build's gauges; BITMAP_FILES are bitmaps drawn already,
# each <dir>/<resource id>.bmp.
function(add_gauge name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY" "SOURCES;BITMAPS;BITMAP_FILES")
  set(output_dir "${GAUGE_MODULE_DIR}")
  if(arg_OUTPUT_DIRECTORY)
    set(output_dir "${arg_OUTPUT_DIRECTORY}")
  endif()
  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE gauge_runtime)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}"
    RUNTIME_OUTPUT_DIRECTORY "${output_dir}")
  target_compile_options(${name} PRIVATE ${GAUGE_MODULE_COMPILE_OPTIONS})
  if(NOT WIN32)
    # Modules must really unload when released: GCC emits no STB_GNU_UNIQUE
    # symbols with this (clang emits none anyway).
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  endif()

  set(bitmaps ${arg_BITMAP_FILES})
  if(arg_BITMAPS AND COMMAND add_gauge_bitmap)
    set(rest ${arg_BITMAPS})
    while(rest)
      list(POP_FRONT rest id svg width height)
      add_gauge_bitmap(bitmaps SOURCE "${svg}" ID ${id} WIDTH ${width} HEIGHT ${height})
      list(GET bitmaps -1 bitmap)
      # Identifier, size and file of each bitmap, for the checks of the built modules.
      set_property(GLOBAL APPEND PROPERTY GAUGE_BITMAPS_${name} ${id} ${width} ${height} "${bitmap}")
    endwhile()
  endif()

  if(WIN32)
    gauge_windows_module(${name} "${bitmaps}")
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    # Internal references bind inside the module; nothing stays undefined.
    # (A module built by clang with sanitizers leaves their runtime to the
    # program that loads it, so only GCC builds can insist on that.)
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic $<$<CXX_COMPILER_ID:GNU>:-Wl,--no-undefined>)
    if(bitmaps)
      # The module's pictures beside it, as NAME.bitmaps/<id>.bmp.
      add_custom_target(${name}_bitmaps ALL
        COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}/${name}.bitmaps"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${bitmaps} "${output_dir}/${name}.bitmaps/"
        DEPENDS ${bitmaps}
        VERBATIM)
      add_dependencies(${name} ${name}_bitmaps)
    endif()
  endif()

  if(NOT arg_OUTPUT_DIRECTORY)
    set(GAUGE_MODULES ${GAUGE_MODULES} ${name} CACHE INTERNAL "")
  endif()
endfunction()

# What a gauge folder gauges/<module>/ holds besides the sources its
# CMakeLists.txt names, each found there by the build and the tools:
#   facts.txt       what the tools and the reference know of the gauge
#   test.cpp        its scenarios, in the one test suite
#   statement.h     what it declares, as its records checks and its fuzz
#                   model both take it, written apart from its code
#   fuzz/model.cpp  its fuzz model, an independent reference compiled only
#                   into the fuzz harness (and the benchmarks' baselines)
#   fuzz/seeds.py   the scenarios fuzz/seeds.py writes into fuzz/corpus/
set(GAUGE_FOLDER_PIECES
  "CMakeLists.txt=its build (add_gauge(<module> SOURCES ... BITMAPS ...))"
  "facts.txt=its facts for the tools and the reference (tools/facts/gauge_facts.h)"
  "test.cpp=its scenarios on the substitute host"
  "statement.h=what its tests hold it to (tests/support/gauge_statement.h)"
  "fuzz/model.cpp=its fuzz model (GAUGE_MODEL, fuzz/models/gauge_models.h)"
  "fuzz/seeds.py=its fuzz seeds (fuzz/seeds.py)")

# gauge_folder_check(<dir>): stops with one line when a piece is missing.
function(gauge_folder_check dir)
  cmake_path(GET dir FILENAME module)
  foreach(piece IN LISTS GAUGE_FOLDER_PIECES)
    string(FIND "${piece}" "=" equals)
    string(SUBSTRING "${piece}" 0 ${equals} file)
    math(EXPR start "${equals} + 1")
    string(SUBSTRING "${piece}" ${start} -1 what)
    if(NOT EXISTS "${dir}/${file}")
      message(FATAL_ERROR "gauges/${module}: no ${file}, ${what} (tools/new-gauge makes a whole folder)")
    endif()
  endforeach()
endfunction()

# gauge_folder_added(<dir> <modules before>): the folder built exactly the
# module it is named after.
function(gauge_folder_added dir before)
  cmake_path(GET dir FILENAME module)
  list(LENGTH GAUGE_MODULES count)
  math(EXPR added "${count} - ${before}")
  set(last "")
  if(count GREATER 0)
    list(GET GAUGE_MODULES -1 last)
  endif()
  if(NOT added EQUAL 1 OR NOT last STREQUAL module)
    message(FATAL_ERROR "gauges/${module}: its CMakeLists.txt must build the one module ${module} (add_gauge(${module} ...))")
  endif()
endfunction()

# The Windows side of a module: cmake/gauge_windows.cmake.
if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/gauge_windows.cmake")
endif()
