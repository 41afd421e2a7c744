# add_fixture_bitmaps(<out_var>)
#
# Draws the bitmaps every fixture module carries (fixture_gauge.h names
# them: 256 the 64 x 64 face, 4352 the 54 x 11 needle, 4608 to 4611 the four
# 32 x 32 frames of an icon) for the fixtures of the current directory, and
# sets <out_var> to their files, for add_gauge(... BITMAP_FILES ...).
function(add_fixture_bitmaps out_var)
  set(bitmaps "")
  foreach(bitmap IN ITEMS "256 face 64 64" "4352 needle 54 11" "4608 frame0 32 32" "4609 frame1 32 32"
                          "4610 frame2 32 32" "4611 frame3 32 32")
    separate_arguments(bitmap)
    list(GET bitmap 0 id)
    list(GET bitmap 1 art)
    list(GET bitmap 2 width)
    list(GET bitmap 3 height)
    set(source "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/art/${art}.svg")
    if(art STREQUAL "needle")
      set(source "${CMAKE_SOURCE_DIR}/artwork/needle_54x11.svg")
    endif()
    add_gauge_bitmap(bitmaps SOURCE "${source}" ID ${id} WIDTH ${width} HEIGHT ${height})
  endforeach()
  set(${out_var} ${bitmaps} PARENT_SCOPE)
endfunction()
