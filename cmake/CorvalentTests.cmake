# Every tests/*_test.cpp of a component becomes one test program. A line
# "// ctest-label: NAME" in the file sets its CTest label (default: unit).
# Sources under tests/support/ are the component's shared fixture helpers;
# every test program and support library links corvalent_testing.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# How much slower than the reference machine (8 idle cores) this one runs the
# tests: CORVALENT_TEST_SLOWDOWN from the environment at configure time
# (scripts/test sets it from the cores and the load), 1 when unset.
set(CORVALENT_TEST_SLOWDOWN 1)
if(DEFINED ENV{CORVALENT_TEST_SLOWDOWN})
  if("$ENV{CORVALENT_TEST_SLOWDOWN}" MATCHES "^[0-9]+([.][0-9]+)?$"
     AND NOT "$ENV{CORVALENT_TEST_SLOWDOWN}" LESS 1)
    set(CORVALENT_TEST_SLOWDOWN "$ENV{CORVALENT_TEST_SLOWDOWN}")
  else()
    message(WARNING "CORVALENT_TEST_SLOWDOWN='$ENV{CORVALENT_TEST_SLOWDOWN}' is not a number >= 1; using 1")
  endif()
endif()
message(STATUS "Test time limits scaled by ${CORVALENT_TEST_SLOWDOWN}")

# Sets `var` to a test's TIMEOUT: `seconds` on the reference machine, scaled
# by the slowdown and rounded up. Every TIMEOUT the build sets comes from here.
function(corvalent_timeout var seconds)
  math(EXPR _whole "${seconds} * 1000")
  # math() has integers only: scale by the slowdown in thousandths.
  string(REGEX MATCH "^([0-9]+)([.]([0-9]*))?$" _m "${CORVALENT_TEST_SLOWDOWN}")
  set(_int "${CMAKE_MATCH_1}")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 _frac)
  math(EXPR _millis "${_int} * 1000 + ${_frac}")
  math(EXPR _scaled "(${_whole} * ${_millis} / 1000 + 999) / 1000")
  set(${var} ${_scaled} PARENT_SCOPE)
endfunction()

# Test programs and their helpers are built without optimisation in every
# configuration: what they test (the libraries and programs) keeps its build
# type's flags, and unoptimised test code compiles about twice as fast.
function(corvalent_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

function(corvalent_component_tests)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  get_filename_component(component ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(support_lib "")
  if(support)
    set(support_lib ${component}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_include_directories(${support_lib} PUBLIC ${dir}/support)
    target_link_libraries(${support_lib} PUBLIC ${T_LIBS} corvalent_testing GTest::gtest)
    corvalent_test_code(${support_lib})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${component}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${support_lib} ${T_LIBS} corvalent_testing GTest::gmock
                                            GTest::gtest_main)
    corvalent_test_code(${target})
    file(STRINGS ${src} label_line REGEX "^// ctest-label: " LIMIT_COUNT 1)
    set(label unit)
    if(label_line)
      string(REGEX REPLACE "^// ctest-label: *([a-z0-9]+).*" "\\1" label "${label_line}")
    endif()
    corvalent_timeout(timeout 300)
    corvalent_timeout(discovery 60)
    gtest_discover_tests(${target}
      TEST_PREFIX "${component}."
      PROPERTIES LABELS ${label} TIMEOUT ${timeout}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery})
  endforeach()
endfunction()
