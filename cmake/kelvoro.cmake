# Helpers shared by every layer's CMakeLists.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# kelvoro_library(<target> PATTERNS <glob...> [EXCLUDE <regex...>] [PUBLIC <libs...>] [PRIVATE <libs...>])
# Sources are globbed relative to src/ so that a new module only needs a new file.
function(kelvoro_library target)
  cmake_parse_arguments(ARG "TOOLKIT_FREE" "" "PATTERNS;EXCLUDE;PUBLIC;PRIVATE" ${ARGN})
  set(sources)
  foreach(pattern IN LISTS ARG_PATTERNS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${pattern})
    list(APPEND sources ${found})
  endforeach()
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${rx}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  if(NOT sources)
    set(stub ${CMAKE_BINARY_DIR}/stubs/${target}_empty.cpp)
    file(WRITE ${stub} "// ${target} has no sources yet.\n")
    list(APPEND sources ${stub})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(ARG_TOOLKIT_FREE)
    set_property(GLOBAL APPEND PROPERTY KELVORO_TOOLKIT_FREE_TARGETS ${target})
  endif()
endfunction()

# Collects every library a target links, transitively.
function(_kelvoro_collect_links target out)
  set(seen ${${out}})
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS libs ilibs)
    if(lib AND NOT lib IN_LIST seen AND NOT lib MATCHES "NOTFOUND$")
      list(APPEND seen ${lib})
      if(TARGET ${lib})
        _kelvoro_collect_links(${lib} seen)
      endif()
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Subsystems 1 to 6 must never link the toolkit: fail the configure step when one does.
function(kelvoro_check_toolkit_free)
  get_property(targets GLOBAL PROPERTY KELVORO_TOOLKIT_FREE_TARGETS)
  foreach(target IN LISTS targets)
    set(links)
    _kelvoro_collect_links(${target} links)
    foreach(lib IN LISTS links)
      if(lib MATCHES "^Qt[0-9]*::" OR lib MATCHES "Qt[56](Core|Gui|Widgets|Network|WebSockets)")
        message(FATAL_ERROR "${target} is toolkit-free but links ${lib}")
      endif()
    endforeach()
  endforeach()
endfunction()

# kelvoro_test_suite(<name> DIR <dir under tests/> [NO_GTEST_MAIN] LINKS <libs...>)
# NO_GTEST_MAIN: the suite brings its own main (the toolkit suites create their Qt application there).
# The code under test keeps the optimisation of its build; the tests' own code (cases, fakes,
# fixtures) compiles at -O0, which halves its compile time under the sanitizers and costs the run
# little, since the work happens in the libraries. Every test case starts its executable afresh,
# and a position-dependent executable gives the loader no relocations to apply to a large
# sanitized binary, so each start takes about a third less.
function(kelvoro_test_build_options target)
  if(KELVORO_SANITIZE OR KELVORO_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

function(kelvoro_test_suite name)
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "DIR" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(ARG_NO_GTEST_MAIN)
    set(gtest_main GTest::gtest)
  else()
    set(gtest_main GTest::gtest_main)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} kelvoro_testsupport GTest::gmock ${gtest_main})
  target_compile_definitions(${name} PRIVATE
    KELVORO_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    KELVORO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  kelvoro_test_build_options(${name})
  kelvoro_register_test_suites(${name})
endfunction()

# One CTest test per GoogleTest suite of `target`, listed when CTest starts (cmake/test_suites.cmake).
function(kelvoro_register_test_suites target)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KELVORO_SUITES_EXECUTABLE \"$<TARGET_FILE:${target}>\")
set(KELVORO_SUITES_TARGET \"${target}\")
set(KELVORO_SUITES_ENVIRONMENT \"KELVORO_TEST_DATA_DIR=${CMAKE_SOURCE_DIR}/tests/data\")
include(\"${CMAKE_SOURCE_DIR}/cmake/test_suites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
