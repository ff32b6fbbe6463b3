# The desktop shell: the embedded web interface, the configuration compiled in, the pure
# shell parts (vvshellcore, testable without a display) and the application itself.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# Build-time generator: Brotli asset table and embedded constant files.
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# The web interface: built by Vite into ${CMAKE_BINARY_DIR}/dist from its installed packages.
# A window without it (a page that says so) is built only when asked for.
option(VV_UI_PLACEHOLDER "Build the window without the web interface (a page saying it is missing)" OFF)
set(VV_UI_DIR ${CMAKE_SOURCE_DIR}/ui CACHE PATH "The web interface's sources")
set(VV_DIST_STAMP ${CMAKE_BINARY_DIR}/dist.stamp)
if(EXISTS ${VV_UI_DIR}/package.json AND EXISTS ${VV_UI_DIR}/node_modules AND EXISTS ${VV_UI_DIR}/index.html)
  find_program(VV_NPM npm REQUIRED)
  file(GLOB_RECURSE VV_UI_SOURCES CONFIGURE_DEPENDS
    ${VV_UI_DIR}/src/* ${VV_UI_DIR}/public/* ${VV_UI_DIR}/assets/*)
  list(APPEND VV_UI_SOURCES ${VV_UI_DIR}/index.html ${VV_UI_DIR}/package.json)
  file(GLOB VV_UI_CONFIGS CONFIGURE_DEPENDS ${VV_UI_DIR}/vite.config.* ${VV_UI_DIR}/tsconfig*.json)
  list(APPEND VV_UI_SOURCES ${VV_UI_CONFIGS})
  set(VV_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
  add_custom_command(OUTPUT ${VV_DIST_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env VV_DOWNLOAD_PAGE=${VV_DOWNLOAD_PAGE}
            ${VV_NPM} --prefix ${VV_UI_DIR} run build -- --outDir ${VV_DIST_DIR} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${VV_DIST_STAMP}
    DEPENDS ${VV_UI_SOURCES}
    WORKING_DIRECTORY ${VV_UI_DIR}
    COMMENT "Building the web interface"
    VERBATIM)
elseif(NOT VV_UI_PLACEHOLDER)
  message(FATAL_ERROR "The web interface cannot be built: its packages are not installed "
    "(${VV_UI_DIR}/node_modules is missing). Install them with `bash scripts/deps.sh` "
    "(or `npm ci` in ${VV_UI_DIR}), or configure with -DVV_UI_PLACEHOLDER=ON to build the "
    "window without the interface.")
else()
  set(VV_DIST_DIR ${CMAKE_SOURCE_DIR}/src/shell/placeholder)
  file(GLOB VV_PLACEHOLDER CONFIGURE_DEPENDS ${VV_DIST_DIR}/*)
  add_custom_command(OUTPUT ${VV_DIST_STAMP}
    COMMAND ${CMAKE_COMMAND} -E touch ${VV_DIST_STAMP}
    DEPENDS ${VV_PLACEHOLDER}
    VERBATIM)
endif()

add_custom_command(OUTPUT ${VV_GEN_DIR}/shell_assets.cpp
  COMMAND embed_assets assets ${VV_GEN_DIR}/shell_assets.cpp ${VV_DIST_DIR}
  DEPENDS embed_assets ${VV_DIST_STAMP}
  COMMENT "Compressing the web interface into the asset table"
  VERBATIM)

# The updater's endpoint and signature key are build settings; config/updater.json holds the
# maker's values (its key is config/update-key.pub, base64-encoded), used when they are not set.
file(READ ${CMAKE_SOURCE_DIR}/config/updater.json VV_UPDATER_DEFAULTS)
string(JSON VV_UPDATER_DEFAULT_ENDPOINT GET ${VV_UPDATER_DEFAULTS} endpoints 0)
string(JSON VV_UPDATER_DEFAULT_PUBKEY GET ${VV_UPDATER_DEFAULTS} pubkey)
set(VV_UPDATER_ENDPOINT "${VV_UPDATER_DEFAULT_ENDPOINT}" CACHE STRING "HTTPS address of the release manifest")
set(VV_UPDATER_PUBKEY "${VV_UPDATER_DEFAULT_PUBKEY}" CACHE STRING "Base64 of the minisign public key updates are signed with")
set(VV_DOWNLOAD_PAGE "" CACHE STRING "The download page the update banner links to (empty: the interface's default)")
file(CONFIGURE OUTPUT ${VV_GEN_DIR}/updater.json
  CONTENT "{\n  \"endpoints\": [\"@VV_UPDATER_ENDPOINT@\"],\n  \"pubkey\": \"@VV_UPDATER_PUBKEY@\"\n}\n" @ONLY)

set(VV_SHELL_FILES
  identity=${CMAKE_SOURCE_DIR}/config/identity.json
  window=${CMAKE_SOURCE_DIR}/config/window.json
  security=${CMAKE_SOURCE_DIR}/config/security.json
  build=${CMAKE_SOURCE_DIR}/config/build.json
  bundle=${CMAKE_SOURCE_DIR}/config/bundle.json
  updater=${VV_GEN_DIR}/updater.json
  capability=${CMAKE_SOURCE_DIR}/config/capabilities/default.json
  manifests=${CMAKE_SOURCE_DIR}/src/shell/pure/manifests.json
  bridge.js=${CMAKE_SOURCE_DIR}/src/shell/bridge.js)
set(VV_SHELL_FILE_DEPS)
foreach(entry ${VV_SHELL_FILES})
  string(REGEX REPLACE "^[^=]*=" "" file ${entry})
  list(APPEND VV_SHELL_FILE_DEPS ${file})
endforeach()
add_custom_command(OUTPUT ${VV_GEN_DIR}/shell_data.cpp
  COMMAND embed_assets files ${VV_GEN_DIR}/shell_data.cpp ${VV_SHELL_FILES}
  DEPENDS embed_assets ${VV_SHELL_FILE_DEPS}
  COMMENT "Embedding the configuration"
  VERBATIM)

# The shell floor. Its pure parts (context, asset provider, permission check, store file,
# icon) need no display and are tested alone; the GTK/WebKit layer sits on them. The shell
# knows only the support floor: the composition root joins it to the command layer.
file(GLOB VV_SHELL_PURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/pure/*.cpp)
add_library(vvshellcore STATIC ${VV_SHELL_PURE_SOURCES}
  ${VV_GEN_DIR}/shell_assets.cpp ${VV_GEN_DIR}/shell_data.cpp)
file(MAKE_DIRECTORY ${VV_INCLUDE_ROOTS}/shell)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/shell ${VV_INCLUDE_ROOTS}/shell/shell SYMBOLIC)
target_include_directories(vvshellcore PUBLIC ${VV_INCLUDE_ROOTS}/shell)
target_link_libraries(vvshellcore PUBLIC vv_support PkgConfig::BROTLI OpenSSL::Crypto)
file(GLOB VV_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
add_library(vvshell STATIC ${VV_SHELL_SOURCES})
target_link_libraries(vvshell PUBLIC vvshellcore PkgConfig::WEBKIT)

# The application: the composition root (process entry, start-up), the one place that knows
# both the shell and the command layer.
set(VV_APP_START ${CMAKE_SOURCE_DIR}/src/app/main.cpp ${CMAKE_SOURCE_DIR}/src/app/run.cpp)
file(MAKE_DIRECTORY ${VV_INCLUDE_ROOTS}/app)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/app ${VV_INCLUDE_ROOTS}/app/app SYMBOLIC)
add_library(vvshellapp INTERFACE)
target_include_directories(vvshellapp INTERFACE ${VV_INCLUDE_ROOTS}/app)
target_link_libraries(vvshellapp INTERFACE vvshell vv_lib)
add_executable(redavide-vevav ${VV_APP_START})
target_link_libraries(redavide-vevav PRIVATE vvshellapp)
set_target_properties(redavide-vevav PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# With the tests only: the same application under a name of its own, with its test switches
# (--automation, VV_TEST_*). The program that is run and shipped reads none of them.
if(VV_TESTS)
  add_executable(redavide-vevav-test ${VV_APP_START})
  target_link_libraries(redavide-vevav-test PRIVATE vvshellapp)
  target_compile_definitions(redavide-vevav-test PRIVATE VV_TEST_HOOKS=1)
  set_target_properties(redavide-vevav-test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# Test helper for the window's file drops.
if(VV_TESTS)
  add_executable(vv_drag_source ${CMAKE_SOURCE_DIR}/tests/e2e/tools/drag_source.cpp)
  target_link_libraries(vv_drag_source PRIVATE PkgConfig::WEBKIT)
  set_target_properties(vv_drag_source PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
