# What the Windows builds of the tools (gauge-panel.exe, gauge-preview.exe)
# need of the cross build: programs that run with no DLL beside them, zlib
# linked in, and Boost's headers.

# gauge_static_windows_program(<target>)
#
# A console program linked statically: the C++ runtime, libgcc, winpthread
# and every library it names are linked in, so it imports only DLLs that
# every Windows has (KERNEL32, WS2_32, MSWSOCK, ADVAPI32, msvcrt, ...).
# Its file carries no time stamp, so that the same sources give the same
# program.
function(gauge_static_windows_program target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
endfunction()

# mingw's zlib (Debian's libz-mingw-w64-dev) comes as a DLL and as a static
# library: the programs take the static one.
set(ZLIB_USE_STATIC_LIBS ON)

# Boost.Asio and Beast are headers only. The cross build takes the build
# machine's (Debian's libboost1.74-dev) through a folder of the build tree
# that holds nothing but a link to them, so that no other header of the build
# machine can be found in place of mingw's.
set(GAUGE_BOOST_HEADERS "/usr/include/boost" CACHE PATH "Boost's headers (the boost folder) for the cross build")
if(NOT EXISTS "${GAUGE_BOOST_HEADERS}/version.hpp")
  message(FATAL_ERROR "no Boost headers in ${GAUGE_BOOST_HEADERS} (Debian package libboost1.74-dev)")
endif()
file(STRINGS "${GAUGE_BOOST_HEADERS}/version.hpp" boost_version_line REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX MATCH "[0-9]+$" boost_version "${boost_version_line}")
if(NOT boost_version OR boost_version LESS 107400)
  message(FATAL_ERROR "Boost 1.74 or later wanted in ${GAUGE_BOOST_HEADERS}, found '${boost_version}'")
endif()
set(boost_folder "${CMAKE_BINARY_DIR}/boost-headers")
file(MAKE_DIRECTORY "${boost_folder}")
file(CREATE_LINK "${GAUGE_BOOST_HEADERS}" "${boost_folder}/boost" SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${boost_folder}")
