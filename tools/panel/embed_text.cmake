# Writes OUTPUT, a C++ file whose function NAME() returns the text of the
# file INPUT (for the panel built into gauge-panel).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
set(body "// Made by tools/panel/embed_text.cmake; not to be edited.\n#include <string_view>\n\n#include \"panel_file.h\"\n\nnamespace gauge_panel {\nnamespace {\nconst unsigned char bytes[] = {${bytes}0x00};\n}  // namespace\n\nstd::string_view ${NAME}() {\n    return {reinterpret_cast<const char*>(bytes), ${size}};\n}\n\n}  // namespace gauge_panel\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
