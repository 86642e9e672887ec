# The desktop program's network features: the shared HTTP client, the
# self-updater and opt-in usage events, with the build settings they read.

find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

set(CORVALENT_UPDATE_HOST "" CACHE STRING
    "Host (and optional :port) serving the release feed; empty: the build checks for no updates")
set(CORVALENT_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the minisign public-key file that signs releases")
set(CORVALENT_ANALYTICS_BASE "" CACHE STRING
    "https origin of the usage-event service; empty: the build sends no events")
set(CORVALENT_ANALYTICS_KEY "" CACHE STRING
    "Project key (48 characters) of the usage-event service")

# The values end up in a generated source file, so each is held to the
# characters its kind allows.
if(NOT CORVALENT_UPDATE_HOST MATCHES "^([A-Za-z0-9.-]+(:[0-9]+)?)?$")
  message(FATAL_ERROR "CORVALENT_UPDATE_HOST must be a host name with an optional :port")
endif()
if(NOT CORVALENT_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/=]*$")
  message(FATAL_ERROR "CORVALENT_UPDATE_PUBKEY must be base64 text")
endif()
if(NOT CORVALENT_ANALYTICS_BASE MATCHES "^(https://[A-Za-z0-9.-]+(:[0-9]+)?)?$")
  message(FATAL_ERROR "CORVALENT_ANALYTICS_BASE must be an https origin such as https://host")
endif()
if(NOT CORVALENT_ANALYTICS_KEY MATCHES "^([A-Za-z0-9_-]+)?$")
  message(FATAL_ERROR "CORVALENT_ANALYTICS_KEY may hold only letters, digits, _ and -")
endif()
string(LENGTH "${CORVALENT_ANALYTICS_KEY}" _corvalent_key_length)
if(_corvalent_key_length GREATER 0 AND NOT _corvalent_key_length EQUAL 48)
  message(FATAL_ERROR "CORVALENT_ANALYTICS_KEY must be 48 characters long")
endif()
if((CORVALENT_UPDATE_HOST STREQUAL "") AND NOT (CORVALENT_UPDATE_PUBKEY STREQUAL ""))
  message(FATAL_ERROR "CORVALENT_UPDATE_PUBKEY is set without CORVALENT_UPDATE_HOST")
endif()
if((CORVALENT_ANALYTICS_BASE STREQUAL "") AND NOT (CORVALENT_ANALYTICS_KEY STREQUAL ""))
  message(FATAL_ERROR "CORVALENT_ANALYTICS_KEY is set without CORVALENT_ANALYTICS_BASE")
endif()

set(_corvalent_desktop_dir ${CMAKE_CURRENT_LIST_DIR}/..)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.cpp @ONLY)

add_library(corvalent_desktop_net STATIC
  ${_corvalent_desktop_dir}/src/http_client.cpp
  ${_corvalent_desktop_dir}/src/minisign.cpp
  ${_corvalent_desktop_dir}/src/updates.cpp
  ${_corvalent_desktop_dir}/src/update_version.cpp
  ${_corvalent_desktop_dir}/src/update_archive.cpp
  ${_corvalent_desktop_dir}/src/update_install.cpp
  ${_corvalent_desktop_dir}/src/analytics.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.cpp)
target_include_directories(corvalent_desktop_net PUBLIC ${_corvalent_desktop_dir}/include)
target_link_libraries(corvalent_desktop_net
  PUBLIC corvalent_core nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE corvalent_process CURL::libcurl OpenSSL::Crypto PkgConfig::SODIUM)

# Tests: tests/net/*_test.cpp, one program each, named desktop.<Suite>.<Test>.
if(BUILD_TESTING)
  find_package(SQLite3 REQUIRED)
  set(_net_tests ${_corvalent_desktop_dir}/tests/net)
  file(GLOB _net_support CONFIGURE_DEPENDS ${_net_tests}/support/*.cpp)
  add_library(desktop_net_test_support STATIC ${_net_support})
  target_include_directories(desktop_net_test_support PUBLIC ${_net_tests}/support)
  target_link_libraries(desktop_net_test_support
    PUBLIC corvalent_desktop_net core_test_support corvalent_process SQLite::SQLite3 GTest::gtest)
  corvalent_test_code(desktop_net_test_support)
  file(GLOB _net_test_sources CONFIGURE_DEPENDS ${_net_tests}/*_test.cpp)
  foreach(src ${_net_test_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(desktop_net_${name} ${src})
    target_link_libraries(desktop_net_${name} PRIVATE desktop_net_test_support
                          GTest::gmock GTest::gtest_main)
    corvalent_test_code(desktop_net_${name})
    corvalent_timeout(_net_timeout 300)
    corvalent_timeout(_net_discovery 60)
    gtest_discover_tests(desktop_net_${name}
      TEST_PREFIX "desktop."
      PROPERTIES LABELS unit TIMEOUT ${_net_timeout}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${_net_discovery})
  endforeach()
endif()
