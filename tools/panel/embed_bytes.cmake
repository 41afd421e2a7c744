# cmake -DINPUT=FILE -DNAME=IDENTIFIER -DOUTPUT=FILE.cpp -P embed_bytes.cmake
# Writes FILE's bytes as a C++ array, gauge_panel::NAME, and its size,
# gauge_panel::NAME_size.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.partial" "// Made by tools/panel/embed_bytes.cmake from ${INPUT}.\n#include <cstddef>\n\nnamespace gauge_panel {\n\nextern const unsigned char ${NAME}[] = {\n    ${bytes}\n};\nextern const std::size_t ${NAME}_size = ${size};\n\n}  // namespace gauge_panel\n")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
