# Every tests/*_test.cpp of a component becomes one test program. A line
# "// ctest-label: NAME" in the file sets its CTest label (default: unit).
# Sources under tests/support/ are the component's shared fixture helpers;
# every test program and support library links corvalent_testing.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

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
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${component}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${support_lib} ${T_LIBS} corvalent_testing GTest::gmock
                                            GTest::gtest_main)
    file(STRINGS ${src} label_line REGEX "^// ctest-label: " LIMIT_COUNT 1)
    set(label unit)
    if(label_line)
      string(REGEX REPLACE "^// ctest-label: *([a-z0-9]+).*" "\\1" label "${label_line}")
    endif()
    gtest_discover_tests(${target}
      TEST_PREFIX "${component}."
      PROPERTIES LABELS ${label} TIMEOUT 300
      DISCOVERY_MODE PRE_TEST)
  endforeach()
endfunction()
