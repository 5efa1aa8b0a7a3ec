# The WebKitGTK backend of webshell (included from this folder's CMakeLists.txt).
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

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
  window_ops.cpp
  window_geometry.cpp
  windows.cpp
)

add_library(webshell_gtk STATIC ${webshell_gtk_sources})
corvale_target_defaults(webshell_gtk)
target_link_libraries(webshell_gtk PUBLIC webshell_core webshell_bridge webshell_acl webshell_statefile
                                          webshell_gtk_scheme webshell_builtins PkgConfig::WEBKIT
                                          PkgConfig::PLIST)

# The core calls the backend's entry points (backend.h) and the built-in components call the
# window operations (window.h), but both archives come after this one on a link line. These
# anchors make the linker take those two objects from this archive whatever the program itself
# calls (see the anchors in backend.cpp and window_ops.cpp).
target_link_options(webshell_gtk INTERFACE "LINKER:--undefined=webshell_gtk_backend_anchor"
                                           "LINKER:--undefined=webshell_gtk_operations_anchor")
