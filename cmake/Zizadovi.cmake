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

# zz_tests(<name> DIR <dir> DEPS <target>...)
# One GoogleTest executable of every .cpp in <dir>, registered with CTest.
# Tests run in a scratch folder of their own and find fixtures through
# ZZ_TEST_DATA (the test folder's "data" subfolder).
function(zz_tests name)
  cmake_parse_arguments(A "" "DIR" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZZ_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/data"
    ZZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
  file(MAKE_DIRECTORY ${workdir})
  if(A_PROPERTIES)
    gtest_discover_tests(${name} WORKING_DIRECTORY ${workdir} DISCOVERY_TIMEOUT 60 PROPERTIES ${A_PROPERTIES})
  else()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${workdir} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
