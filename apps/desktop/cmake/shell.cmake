# ---- Desktop shell: page assets, GTK + WebKitGTK layer, the program ----
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(corvalent_desktop PRIVATE PkgConfig::BROTLI)

# The page folder the asset table is made from; the page's build output
# (ui/dist) once it is there, else the small built-in stand-in page.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/ui/dist/index.html)
  set(_page_default ${CMAKE_CURRENT_SOURCE_DIR}/ui/dist)
else()
  set(_page_default ${CMAKE_CURRENT_SOURCE_DIR}/standin)
endif()
set(CORVALENT_PAGE_DIR ${_page_default} CACHE PATH "Folder of the built page embedded in the program")

add_executable(corvalent_pack_assets tools/pack_assets.cpp)
target_link_libraries(corvalent_pack_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

# Packs `dir` into `out` (a .cpp defining corvalent::assets::embedded).
function(corvalent_pack_page dir out)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*)
  add_custom_command(OUTPUT ${out}
    COMMAND corvalent_pack_assets ${dir} ${out}
    DEPENDS corvalent_pack_assets ${_files}
    COMMENT "Packing page assets from ${dir}")
endfunction()

corvalent_pack_page(${CORVALENT_PAGE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
add_library(corvalent_page_assets STATIC ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
target_link_libraries(corvalent_page_assets PUBLIC corvalent_desktop)

pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# The window layer, the only code that sees GTK and WebKit headers: a module
# the program loads once it has started its first reads, so that loading and
# linking those libraries runs beside them rather than before main. Only its
# entry is exported; the code of ours it holds stays its own.
include(GNUInstallDirs)
file(GLOB _platform_sources CONFIGURE_DEPENDS platform/*.cpp)
# The icon built into the window layer, made from the committed PNGs.
set(_icon_sizes 16 24 32 48 64 128 256)
set(_icon_pngs "")
foreach(n IN LISTS _icon_sizes)
  list(APPEND _icon_pngs ${CMAKE_CURRENT_SOURCE_DIR}/icons/hicolor/${n}x${n}/apps/corvalent-desktop.png)
endforeach()
list(JOIN _icon_sizes "," _icon_size_list)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/app_icon_data.cpp
  COMMAND ${CMAKE_COMMAND} -DICONS=${CMAKE_CURRENT_SOURCE_DIR}/icons/hicolor -DSIZES=${_icon_size_list}
          -DOUT=${CMAKE_CURRENT_BINARY_DIR}/app_icon_data.cpp -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_icons.cmake
  DEPENDS ${_icon_pngs} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_icons.cmake
  COMMENT "Embedding the application icon")
add_library(corvalent_window MODULE ${_platform_sources} ${CMAKE_CURRENT_BINARY_DIR}/app_icon_data.cpp)
target_include_directories(corvalent_window PRIVATE platform)
set_target_properties(corvalent_window PROPERTIES PREFIX "" OUTPUT_NAME corvalent-desktop-window
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(corvalent_window PRIVATE corvalent_desktop PkgConfig::GTK PkgConfig::WEBKIT)
target_link_options(corvalent_window PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs)
# Where an installed program finds it, relative to its own folder.
file(RELATIVE_PATH _layer_dir ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/corvalent-desktop)

file(GLOB _program_sources CONFIGURE_DEPENDS program/*.cpp)
# A program of the shell's sources with the given page assets.
function(corvalent_program name assets)
  add_executable(${name} ${ARGN} ${_program_sources})
  target_include_directories(${name} PRIVATE platform)
  target_link_libraries(${name} PRIVATE ${assets} corvalent_desktop CURL::libcurl ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE CORVALENT_LAYER_DIR="${_layer_dir}")
  add_dependencies(${name} corvalent_window)
endfunction()

corvalent_program(corvalent-desktop corvalent_page_assets)
target_compile_definitions(corvalent-desktop PRIVATE
  CORVALENT_DEV_AGENTS="${CMAKE_BINARY_DIR}/agents")

# Development builds, and release builds with their tests, also make
# corvalent-desktop-dev, which loads the page from the page's development
# server (`npm run dev` in ui/, port 1420) instead of the embedded asset
# table. It is never installed; the release build preset leaves it out.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR BUILD_TESTING)
  corvalent_program(corvalent-desktop-dev corvalent_page_assets)
  target_compile_definitions(corvalent-desktop-dev PRIVATE
    CORVALENT_DEV_AGENTS="${CMAKE_BINARY_DIR}/agents" CORVALENT_PAGE_FROM_DEV_SERVER=1)
endif()

# The program with the shell's stand-in page embedded instead of the real
# one: the start-up benchmark's baseline (bench/shell). Built on request.
corvalent_pack_page(${CMAKE_CURRENT_SOURCE_DIR}/standin ${CMAKE_CURRENT_BINARY_DIR}/standin_assets.cpp)
add_library(corvalent_standin_assets STATIC EXCLUDE_FROM_ALL
            ${CMAKE_CURRENT_BINARY_DIR}/standin_assets.cpp)
target_link_libraries(corvalent_standin_assets PUBLIC corvalent_desktop)
corvalent_program(corvalent-desktop-standin corvalent_standin_assets EXCLUDE_FROM_ALL)
target_compile_definitions(corvalent-desktop-standin PRIVATE
  CORVALENT_DEV_AGENTS="${CMAKE_BINARY_DIR}/agents")

# Installed: the program, its desktop entry (folders opened from a file
# manager arrive as a second launch) and the agents beside it.
install(TARGETS corvalent-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS corvalent_window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/corvalent-desktop)
install(FILES corvalent-desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES app.corvalent.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES icons/corvalent-desktop.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY icons/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(DIRECTORY ${CMAKE_BINARY_DIR}/agents/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalent-desktop/agents
        USE_SOURCE_PERMISSIONS OPTIONAL)

if(BUILD_TESTING)
  # Asset table of a fixture folder, packed the way the program's is.
  corvalent_pack_page(${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/page
                      ${CMAKE_CURRENT_BINARY_DIR}/fixture_assets.cpp)
  add_executable(desktop_assets_test tests/shell/assets_test.cpp
                 ${CMAKE_CURRENT_BINARY_DIR}/fixture_assets.cpp)
  target_link_libraries(desktop_assets_test PRIVATE corvalent_desktop PkgConfig::SODIUM
                        GTest::gmock GTest::gtest_main)
  corvalent_test_code(desktop_assets_test)
  target_compile_definitions(desktop_assets_test PRIVATE
    FIXTURE_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/page")
  corvalent_timeout(_assets_timeout 300)
  corvalent_timeout(_assets_discovery 60)
  gtest_discover_tests(desktop_assets_test TEST_PREFIX "desktop." PROPERTIES LABELS unit
                       TIMEOUT ${_assets_timeout} DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT ${_assets_discovery})

  # The way to the main thread once its event loop has ended.
  add_executable(desktop_main_thread_test tests/shell/main_thread_test.cpp)
  target_include_directories(desktop_main_thread_test PRIVATE platform)
  target_link_libraries(desktop_main_thread_test PRIVATE GTest::gtest_main)
  corvalent_test_code(desktop_main_thread_test)
  gtest_discover_tests(desktop_main_thread_test TEST_PREFIX "desktop." PROPERTIES LABELS unit
                       TIMEOUT 120 DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${_assets_discovery})

  # The memory the web processes may keep before they give it back.
  add_executable(desktop_memory_settings_test tests/shell/memory_settings_test.cpp
                 platform/gtk_memory.cpp)
  target_include_directories(desktop_memory_settings_test PRIVATE platform)
  target_link_libraries(desktop_memory_settings_test PRIVATE PkgConfig::WEBKIT GTest::gtest_main)
  corvalent_test_code(desktop_memory_settings_test)
  gtest_discover_tests(desktop_memory_settings_test TEST_PREFIX "desktop." PROPERTIES LABELS unit
                       TIMEOUT 120 DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${_assets_discovery})

  # Each of these runs a real window (a virtual display, the program and its
  # web processes): it takes one of the run's `windows` slots (scripts/test's
  # resource spec), so that a small machine runs few of them at once.
  corvalent_timeout(_shell_timeout 300)

  # The desktop entry and the software centres' metainfo are valid, and the
  # icon is installed at every size.
  add_test(NAME desktop.Shell.DesktopEntryAndIconInstall
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/desktop_entry_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop.Shell.DesktopEntryAndIconInstall PROPERTIES LABELS unit TIMEOUT 120)

  # --help and --version answer at once, with no display and no hand-over.
  add_test(NAME desktop.Shell.HelpAndVersionAnswerAtOnce
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/info_args_test.sh
                   $<TARGET_FILE:corvalent-desktop>)
  set_tests_properties(desktop.Shell.HelpAndVersionAnswerAtOnce PROPERTIES LABELS unit TIMEOUT 120)

  # The window layer is loaded from beside the program; without it, a clear error.
  add_test(NAME desktop.Shell.SaysWhenItsWindowLayerIsMissing
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/window_layer_test.sh
                   $<TARGET_FILE:corvalent-desktop>)
  set_tests_properties(desktop.Shell.SaysWhenItsWindowLayerIsMissing PROPERTIES LABELS unit TIMEOUT 120)

  # A data folder that can't be made: a message dialog on the display, then exit 1.
  add_test(NAME desktop.Shell.SaysWhenTheDataFolderCantBeMade
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/data_folder_dialog_e2e.sh
                   $<TARGET_FILE:corvalent-desktop>)
  set_tests_properties(desktop.Shell.SaysWhenTheDataFolderCantBeMade PROPERTIES LABELS e2e
                       TIMEOUT ${_shell_timeout} RESOURCE_GROUPS "windows:1")

  # The real program under a virtual display, driven through WebKitWebDriver.
  add_test(NAME desktop.Shell.StartsServesPageAndAnswers
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/shell_e2e.sh
                   $<TARGET_FILE:corvalent-desktop>)
  set_tests_properties(desktop.Shell.StartsServesPageAndAnswers PROPERTIES LABELS e2e
                       TIMEOUT ${_shell_timeout} RESOURCE_GROUPS "windows:1")

  # The started PATH first, the login shell's after it; the cache folder.
  add_test(NAME desktop.Shell.KeepsTheSessionsPathAndCacheFolder
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/session_env_e2e.sh
                   $<TARGET_FILE:corvalent-desktop>)
  set_tests_properties(desktop.Shell.KeepsTheSessionsPathAndCacheFolder PROPERTIES LABELS e2e
                       TIMEOUT ${_shell_timeout} RESOURCE_GROUPS "windows:1")

  # Windows recorded on moves and brought back after a restart.
  add_test(NAME desktop.Shell.BringsWindowsBackAfterARestart
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/restart_e2e.sh
                   $<TARGET_FILE:corvalent-desktop>)
  set_tests_properties(desktop.Shell.BringsWindowsBackAfterARestart PROPERTIES LABELS e2e
                       TIMEOUT ${_shell_timeout} RESOURCE_GROUPS "windows:1")

  # The development program against a page server on the dev server's port.
  if(TARGET corvalent-desktop-dev)
    add_test(NAME desktop.Shell.LoadsThePageFromTheDevServer
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/dev_server_e2e.sh
                     $<TARGET_FILE:corvalent-desktop-dev> ${CORVALENT_PAGE_DIR})
    set_tests_properties(desktop.Shell.LoadsThePageFromTheDevServer PROPERTIES
                         LABELS e2e TIMEOUT ${_shell_timeout} RESOURCE_LOCK dev_server_port
                         RESOURCE_GROUPS "windows:1")
  endif()
endif()
# ---- end of desktop shell ----
