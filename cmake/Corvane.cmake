# Helpers shared by every package directory.
#
#   corvane_library(<target> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
#   corvane_executable(<target> OUTPUT_NAME <name> SOURCES ... [DEPS ...])
#   corvane_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SERIAL] [TREE_PATHS])
#   corvane_tree_paths(<target>)   defines CORVANE_SOURCE_DIR and CORVANE_BINARY_DIR
#   corvane_benchmark(<target> SOURCES ... [DEPS ...])
#
# Library targets are named after their directory: pkg/errors -> pkg_errors.

set(CORVANE_WARNINGS -Wall -Wextra)

function(corvane_apply_common target)
  target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
endfunction()

# The few targets that must know where the tree and the build lie (test
# harnesses that start scripts of the tree, tests that run built programs).
# Nothing else gets these paths: an absolute path on the command line would
# make every unit of a second checkout miss the compiler cache.
function(corvane_tree_paths target)
  target_compile_definitions(${target} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

function(corvane_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
  corvane_apply_common(${target})
endfunction()

function(corvane_executable target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  corvane_apply_common(${target})
endfunction()

# One executable per test file group; each GoogleTest case becomes its own
# CTest test so that `ctest -j` spreads them over the cores.
function(corvane_test target)
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL;TREE_PATHS" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  corvane_apply_common(${target})
  if(ARG_TREE_PATHS)
    corvane_tree_paths(${target})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(props LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

function(corvane_benchmark target)
  if(NOT CORVANE_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  corvane_apply_common(${target})
endfunction()

function(corvane_add_package_dirs)
  set(found "")
  foreach(root ${ARGN})
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${root})
      file(GLOB_RECURSE lists CONFIGURE_DEPENDS
        RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
      list(APPEND found ${lists})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  foreach(f ${found})
    get_filename_component(dir ${f} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
