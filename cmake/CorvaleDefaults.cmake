# Common settings of every target of the project.
function(corvale_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
  if(CORVALE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A GoogleTest executable registered with CTest, one CTest entry per test.
# corvale_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s]
#                   [RESOURCE_LOCK lock...] [RUN_SERIAL])
# Tests that share a fixed resource (such as the test build's loopback service port) name it as
# a RESOURCE_LOCK, so that ctest never runs two of them at once. Tests that depend on the X input
# focus are RUN_SERIAL: every GUI test shares one virtual display, whose focus is global.
function(corvale_add_gtest)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  corvale_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${T_NAME}." PROPERTIES ${props})
endfunction()

# Adds every subfolder of the current folder, in name order, so that a new subsystem takes
# part by existing. A subfolder without a CMakeLists.txt stops the configuration unless it is
# named as data: corvale_add_subdirectories([DATA folder...]).
macro(corvale_add_subdirectories)
  cmake_parse_arguments(_corvale_sub "" "" "DATA" ${ARGN})
  file(GLOB _corvale_sub_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _corvale_sub_dirs)
  foreach(_corvale_dir IN LISTS _corvale_sub_dirs)
    get_filename_component(_corvale_name ${_corvale_dir} NAME)
    if(NOT IS_DIRECTORY ${_corvale_dir} OR _corvale_name IN_LIST _corvale_sub_DATA)
      continue()
    endif()
    if(NOT EXISTS ${_corvale_dir}/CMakeLists.txt)
      message(FATAL_ERROR "${_corvale_dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${_corvale_dir})
  endforeach()
endmacro()
