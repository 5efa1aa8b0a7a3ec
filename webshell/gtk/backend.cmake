# The WebKitGTK backend of webshell (included from this folder's CMakeLists.txt).

set(webshell_gtk_sources
  backend.cpp
  bridge_script.cpp
  bridge_transport.cpp
  directories.cpp
  downloads.cpp
  file_drop.cpp
  key_path.cpp
  main_thread.cpp
  menu_bar.cpp
  navigation_policy.cpp
  permissions.cpp
  quit.cpp
  relaunch_target.cpp
  web_extension.cpp
  window_ops.cpp
  window_geometry.cpp
  windows.cpp
)

add_library(webshell_gtk STATIC ${webshell_gtk_sources})
corvale_target_defaults(webshell_gtk)
target_link_libraries(webshell_gtk PUBLIC webshell_core webshell_bridge webshell_acl webshell_statefile
                                          webshell_gtk_scheme PkgConfig::WEBKIT webshell_plist)
# The web process extension: the page side of the command bridge. It goes to one folder of the
# build tree, where executables inside the build tree find it (see web_extension.h).
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
set(WEBSHELL_EXTENSION_DIR ${CMAKE_BINARY_DIR}/webshell-extensions)
add_library(webshell_bridge_extension MODULE extension/bridge_extension.cpp)
corvale_target_defaults(webshell_bridge_extension)
target_link_libraries(webshell_bridge_extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
set_target_properties(webshell_bridge_extension PROPERTIES
  OUTPUT_NAME webshell-bridge
  LIBRARY_OUTPUT_DIRECTORY ${WEBSHELL_EXTENSION_DIR}
  CXX_VISIBILITY_PRESET hidden)
add_dependencies(webshell_gtk webshell_bridge_extension)
target_compile_definitions(webshell_gtk PRIVATE
  WEBSHELL_BUILD_ROOT="${CMAKE_BINARY_DIR}"
  WEBSHELL_BUILD_EXTENSION_DIR="${WEBSHELL_EXTENSION_DIR}")

