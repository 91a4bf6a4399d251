# Python 3.12 and pybind11 from the repository's .venv, for the extension
# modules and the archive of binding sources they share.
# Per folder: the imported Python and pybind11 targets are visible only in
# the folder that finds them (and below).
include_guard(DIRECTORY)

if(NOT Python_EXECUTABLE AND EXISTS ${CMAKE_SOURCE_DIR}/.venv/bin/python)
  set(Python_EXECUTABLE ${CMAKE_SOURCE_DIR}/.venv/bin/python CACHE FILEPATH "Python of the extension modules")
endif()
find_package(Python 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)

# The pybind11 pinned in tools/requirements.txt, installed into the same
# interpreter: every module of ours is built against that one version, so all
# of them find one type registry.
execute_process(
  COMMAND ${Python_EXECUTABLE} -m pybind11 --cmakedir
  OUTPUT_VARIABLE zz_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE zz_pybind11_rc)
if(NOT zz_pybind11_rc EQUAL 0)
  message(FATAL_ERROR "pybind11 is not installed for ${Python_EXECUTABLE}: run tools/setup.sh")
endif()
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG REQUIRED PATHS ${zz_pybind11_dir} NO_DEFAULT_PATH)

# zz_python_module(<target> NAME <module name> DIR <output folder> SOURCES <file>... DEPS <target>...)
# One extension module `<module name>` (the interpreter's suffix added) written
# to <output folder>. pybind11_add_module compiles the module's own sources
# with hidden symbols; what crosses modules is compiled in the archives it
# links, with default visibility. Every module links its own copy of them.
function(zz_python_module target)
  cmake_parse_arguments(A "" "NAME;DIR" "SOURCES;DEPS" ${ARGN})
  # NO_EXTRAS: no link-time optimisation or stripping of the module alone; it
  # is built with the options of the libraries it links.
  pybind11_add_module(${target} MODULE NO_EXTRAS ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
  # The module's own code binds to its own copy of every library, even when
  # the interpreter loads modules with RTLD_GLOBAL: no module ever uses the
  # globals (registries, singletons) of another.
  target_link_options(${target} PRIVATE "LINKER:-Bsymbolic")
  # "$<1:...>" keeps multi-config generators from adding a folder per configuration.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${A_NAME}
    LIBRARY_OUTPUT_DIRECTORY "$<1:${A_DIR}>")
endfunction()
