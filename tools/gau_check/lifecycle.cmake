# The lifecycle group of gau-check: its sources, and the GaugeSound library
# the checker carries in its resources (RCDATA 201 with every entry point,
# 202 without TerminateSounds) and writes out when it runs modules.
# Included from tools/gau_check/CMakeLists.txt after the gau-check target.
set(gau_check_sound_dir "${CMAKE_CURRENT_BINARY_DIR}/sound")
foreach(form present partial)
  add_library(gau_check_sound_${form} MODULE lifecycle_sound.cpp)
  set_target_properties(gau_check_sound_${form} PROPERTIES
    OUTPUT_NAME GaugeSound PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY "${gau_check_sound_dir}/${form}"
    RUNTIME_OUTPUT_DIRECTORY "${gau_check_sound_dir}/${form}")
  # Like a module: no C runtime, KERNEL32 alone, entry points under their plain
  # names, and no time stamp, so that gau-check is the same from every build.
  target_compile_options(gau_check_sound_${form} PRIVATE ${GAUGE_MODULE_COMPILE_OPTIONS})
  target_link_options(gau_check_sound_${form} PRIVATE
    -nostdlib -Wl,--entry=_DllMainCRTStartup@12 -Wl,--kill-at -Wl,--no-undefined
    -Wl,--no-insert-timestamp -s)
  target_link_libraries(gau_check_sound_${form} PRIVATE kernel32)
endforeach()
target_compile_definitions(gau_check_sound_partial PRIVATE GAU_CHECK_SOUND_PARTIAL)

set(gau_check_sound_rc "${CMAKE_CURRENT_BINARY_DIR}/lifecycle_sound.rc")
file(WRITE "${gau_check_sound_rc}"
  "201 RCDATA \"${gau_check_sound_dir}/present/GaugeSound.dll\"\n"
  "202 RCDATA \"${gau_check_sound_dir}/partial/GaugeSound.dll\"\n")
set(gau_check_sound_res "${CMAKE_CURRENT_BINARY_DIR}/lifecycle_sound.res.o")
add_custom_command(
  OUTPUT "${gau_check_sound_res}"
  COMMAND "${GAUGE_WINDRES}" --input-format=rc --output-format=coff -i "${gau_check_sound_rc}" -o "${gau_check_sound_res}"
  DEPENDS "${gau_check_sound_rc}" gau_check_sound_present gau_check_sound_partial
    "${gau_check_sound_dir}/present/GaugeSound.dll" "${gau_check_sound_dir}/partial/GaugeSound.dll"
  COMMENT "Putting the GaugeSound library into gau-check"
  VERBATIM)
set_source_files_properties("${gau_check_sound_res}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

set(gau_check_lifecycle_sources
  "${CMAKE_CURRENT_SOURCE_DIR}/lifecycle.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/lifecycle_library.cpp"
  "${gau_check_sound_res}")
