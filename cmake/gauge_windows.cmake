# The Windows side of a gauge module: a 32-bit DLL named NAME.gau that carries
# no C runtime, imports from KERNEL32.dll alone, exports Linkage and
# ImportTable by name and ordinal, and holds its bitmaps and version resource.

# Module and runtime code: arithmetic in SSE2 (the host may leave the x87 unit
# at single precision), and nothing that would need libgcc or libstdc++ at
# run time: no exceptions, no type information, no unwind tables. The i686
# Windows target realigns the stack itself where SSE data needs it, since a
# host promises only 4-byte alignment.
set(GAUGE_MODULE_COMPILE_OPTIONS
  -msse2 -mfpmath=sse
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector)

# No C runtime start-up code, no default libraries: the entry point is the
# module's own DllMainCRTStartup (runtime/module_frame.cpp), and anything the
# compiler would take from libgcc or the C runtime fails the link instead of
# slipping in. Data is never imported, so no pseudo-relocations are needed.
# The module a user installs carries no symbols and no time stamp.
set(GAUGE_MODULE_LINK_OPTIONS
  -nostdlib
  -Wl,--entry=_DllMainCRTStartup@12
  -Wl,--dynamicbase -Wl,--nxcompat
  -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
  -Wl,--no-undefined
  -Wl,--subsystem,windows -Wl,--no-insert-timestamp -s)

set(GAUGE_DEF_TEMPLATE "${CMAKE_SOURCE_DIR}/runtime/gauge_module.def.in")
set(GAUGE_RC_TEMPLATE "${CMAKE_SOURCE_DIR}/runtime/gauge_module.rc.in")

# The version resource's company, product, version and copyright come from
# the gauge's facts (gauges/<module>/facts.txt), read by the gauge-facts of a
# native build, which has checked them already (a module without a facts
# file, a test fixture, carries the project's).
set(GAUGE_FACTS_TOOL "" CACHE FILEPATH
    "gauge-facts built by a native build; writes the modules' version resource values")

# gauge_windows_module(<name> <bitmaps>)
#
# <bitmaps>: the module's bitmap files, each <dir>/<resource id>.bmp (what
# add_gauge_bitmap gives). Writes <name>.def and <name>.rc from the templates
# in runtime/ and <name>_version.h from the folder's facts, compiles the
# resource script with windres once the bitmaps are drawn, and links the
# module with both.
function(gauge_windows_module name bitmaps)
  set_target_properties(${name} PROPERTIES SUFFIX ".gau")
  target_link_options(${name} PRIVATE ${GAUGE_MODULE_LINK_OPTIONS})

  set(GAUGE_NAME "${name}")
  set(def_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.def")
  configure_file("${GAUGE_DEF_TEMPLATE}" "${def_file}" @ONLY)
  target_sources(${name} PRIVATE "${def_file}")

  set(GAUGE_BITMAP_RESOURCES "")
  foreach(bitmap IN LISTS bitmaps)
    cmake_path(GET bitmap STEM id)
    if(NOT id MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "gauge_windows_module: ${bitmap} is not named after its resource identifier")
    endif()
    string(APPEND GAUGE_BITMAP_RESOURCES "${id} BITMAP \"${bitmap}\"\n")
  endforeach()
  if(NOT GAUGE_FACTS_TOOL)
    message(FATAL_ERROR
      "gauge_windows_module: the version resource is written by the gauge-facts of a native build; "
      "build natively first and pass -DGAUGE_FACTS_TOOL=<native build>/tools/facts/gauge-facts")
  endif()
  set(GAUGE_VERSION_HEADER "${CMAKE_CURRENT_BINARY_DIR}/${name}_version.h")
  set(facts "${CMAKE_CURRENT_SOURCE_DIR}/facts.txt")
  set(facts_argument "")
  if(EXISTS "${facts}")
    file(RELATIVE_PATH facts_argument "${CMAKE_SOURCE_DIR}" "${facts}")
  else()
    set(facts "")
  endif()
  add_custom_command(
    OUTPUT "${GAUGE_VERSION_HEADER}"
    COMMAND "${GAUGE_FACTS_TOOL}" version-resource ${facts_argument} -o "${GAUGE_VERSION_HEADER}"
    DEPENDS "${GAUGE_FACTS_TOOL}" ${facts}
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    COMMENT "Writing the version resource values of ${name}.gau"
    VERBATIM)

  set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.rc")
  configure_file("${GAUGE_RC_TEMPLATE}" "${rc_file}" @ONLY)

  set(res_object "${CMAKE_CURRENT_BINARY_DIR}/${name}.res.o")
  add_custom_command(
    OUTPUT "${res_object}"
    COMMAND "${GAUGE_WINDRES}" --input-format=rc --output-format=coff -i "${rc_file}" -o "${res_object}"
    DEPENDS "${rc_file}" "${GAUGE_VERSION_HEADER}" ${bitmaps}
    COMMENT "Compiling the resources of ${name}.gau"
    VERBATIM)
  set_source_files_properties("${res_object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${name} PRIVATE "${res_object}")
endfunction()
