# Builds a small project that keeps one program with zz_glsl_pieces, edits its
# .glsl file and builds again: the pieces header and the source that includes
# it must be rebuilt and carry the new text.
#   cmake -DZZ_CMAKE_DIR=<repo>/cmake -DWORK=<scratch> -DGENERATOR=<gen> -P GlslPiecesRebuild.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src/prog)
file(WRITE ${WORK}/src/CMakeLists.txt "
cmake_minimum_required(VERSION 3.20)
project(glsl_pieces_rebuild LANGUAGES CXX)
include(${ZZ_CMAKE_DIR}/Zizadovi.cmake)
add_executable(show show.cpp)
zz_glsl_pieces(show PROGRAM sh_test DIR prog PIECES body)
")
file(WRITE ${WORK}/src/show.cpp "
#include <cstdio>
namespace {
#include \"gl/sh_test_pieces.inc\"
}
int main() { std::puts(sh_test_body); }
")

function(build_and_run expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build failed:\n${out}")
  endif()
  execute_process(COMMAND ${WORK}/build/show RESULT_VARIABLE rc OUTPUT_VARIABLE shown)
  string(STRIP "${shown}" shown)
  if(NOT rc EQUAL 0 OR NOT shown STREQUAL "${expected}")
    message(FATAL_ERROR "expected \"${expected}\", the program shows \"${shown}\"")
  endif()
endfunction()

file(WRITE ${WORK}/src/prog/body.glsl "void main() {}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${out}")
endif()
build_and_run("dm9pZCBtYWluKCkge30K") # "void main() {}\n"

# A later time stamp than the first build, whatever the file system's resolution.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
file(WRITE ${WORK}/src/prog/body.glsl "out vec4 o;\n")
build_and_run("b3V0IHZlYzQgbzsK") # "out vec4 o;\n"
