# Writes the linker version script that exports exactly the header's functions.
cmake_minimum_required(VERSION 3.22)
# cmake -DHEADER=<voxil_sdk.h> -DOUT=<map> -P export_map.cmake
include(${CMAKE_CURRENT_LIST_DIR}/header_functions.cmake)
voxil_header_functions(${HEADER} names)
set(map "{\n  global:\n")
foreach(name IN LISTS names)
  string(APPEND map "    ${name};\n")
endforeach()
string(APPEND map "  local:\n    *;\n};\n")
file(WRITE ${OUT}.tmp "${map}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
