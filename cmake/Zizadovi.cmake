# Helpers shared by the library folders.

# zz_library(<name> DIRS <dir>... [DEPS <target>...] [INCLUDES <dir>...])
# A static, position-independent library of every .cpp below the given
# folders (relative to the calling CMakeLists).
function(zz_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;INCLUDES;EXCLUDE" ${ARGN})
  set(sources)
  foreach(d IN LISTS A_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${A_INCLUDES})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# zz_test_build_flags(<target>): what a test executable's own sources are
# built with beside the libraries' flags. In RelWithDebInfo they are
# optimised lightly and carry line tables only (-O1 -g1: functions, files and
# lines for backtraces and profiles, no variables), which compiles in half the
# time of -O2 -g and links smaller executables; the libraries they test keep
# -O2 and their full debug information, so the code under test is the code
# that ships. Configure with -DZZ_TESTS_FULL_DEBUG_INFO=ON to build the tests
# as the libraries are (to debug a test's own variables).
option(ZZ_TESTS_FULL_DEBUG_INFO "Build the test executables' own sources as the libraries are" OFF)
function(zz_test_build_flags target)
  if(NOT ZZ_TESTS_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  endif()
endfunction()

# zz_tests(<name> DIR <dir> DEPS <target>...)
# One GoogleTest executable of every .cpp in <dir>, registered with CTest.
# Tests run in a scratch folder of their own and find the repository through
# the constant zzSourceDir (declare it `extern const char *const zzSourceDir;`).
# It lives in one generated source per executable, so that the other sources
# compile with the same flags in every checkout and share the compiler cache.
function(zz_tests name)
  cmake_parse_arguments(A "" "DIR" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(paths ${CMAKE_CURRENT_BINARY_DIR}/${name}_source_dir.cpp)
  file(CONFIGURE OUTPUT ${paths} CONTENT "extern const char *const zzSourceDir;\nconst char *const zzSourceDir = \"${CMAKE_SOURCE_DIR}\";\n")
  add_executable(${name} ${sources} ${paths})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  zz_test_build_flags(${name})
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  file(MAKE_DIRECTORY ${workdir})
  if(A_PROPERTIES)
    gtest_discover_tests(${name} WORKING_DIRECTORY ${workdir} DISCOVERY_TIMEOUT 60 PROPERTIES ${A_PROPERTIES})
  else()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${workdir} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# zz_valgrind_test(<name> TARGET <test executable> FILTER <gtest filter>)
# Runs the tests of <test executable> that match the filter once more under
# valgrind's memory checker, as the CTest <name>: any invalid read or write
# (or a failing test) fails it. Registered only where valgrind is installed.
function(zz_valgrind_test name)
  cmake_parse_arguments(A "" "TARGET;FILTER" "" ${ARGN})
  find_program(ZZ_VALGRIND valgrind)
  if(NOT ZZ_VALGRIND)
    return()
  endif()
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${name}
    COMMAND ${ZZ_VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=no --quiet
            $<TARGET_FILE:${A_TARGET}> --gtest_filter=${A_FILTER}
    WORKING_DIRECTORY ${workdir})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# zz_glsl_pieces(<target> PROGRAM <name> DIR <dir> PIECES <piece>... [INCLUDE_PREFIX <prefix>])
# Keeps a GLSL program readable: every piece of program <name> is the plain
# text file <dir>/<piece>.glsl (relative to the calling CMakeLists). At build
# time the pieces are encoded, in the order given, as base64 string constants
#   static const char *const <name>_<piece> = "...";
# into the header <prefix>/<name>_pieces.inc (prefix "gl" by default) in the
# build tree, whose folder is added to <target>'s public include path; the
# sources include it inside an anonymous namespace and decode each piece with
# Cadmo::GLHelpers::loadShaderSource. Editing a .glsl file rebuilds the header
# and every source that includes it.
# To add a shader: write its .glsl files, call zz_glsl_pieces once per program
# from the library's CMakeLists, include "<prefix>/<name>_pieces.inc" and
# assemble the stage texts from the decoded pieces.
set(ZZ_GLSL_PIECES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GlslPieces.cmake)
function(zz_glsl_pieces target)
  cmake_parse_arguments(A "" "PROGRAM;DIR;INCLUDE_PREFIX" "PIECES" ${ARGN})
  if(NOT A_PROGRAM OR NOT A_DIR OR NOT A_PIECES)
    message(FATAL_ERROR "zz_glsl_pieces: PROGRAM, DIR and PIECES are required")
  endif()
  if(NOT DEFINED A_INCLUDE_PREFIX)
    set(A_INCLUDE_PREFIX gl)
  endif()
  set(root ${CMAKE_CURRENT_BINARY_DIR}/glsl_pieces)
  set(output ${root}/${A_INCLUDE_PREFIX}/${A_PROGRAM}_pieces.inc)
  set(inputs)
  foreach(piece IN LISTS A_PIECES)
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/${piece}.glsl)
  endforeach()
  string(REPLACE ";" "," piece_list "${A_PIECES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${A_PROGRAM} -DDIR=${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}
            -DPIECES=${piece_list} -DOUTPUT=${output} -P ${ZZ_GLSL_PIECES_SCRIPT}
    DEPENDS ${inputs} ${ZZ_GLSL_PIECES_SCRIPT}
    COMMENT "Encoding the GLSL pieces of ${A_PROGRAM}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PUBLIC ${root})
endfunction()
