# The Windows build (cmake/mingw-w64.cmake): everything below the window, that is
# the base library, keyloft and the program's headless code, with their tests,
# which run under Wine. The web view's SDK is no Debian package, so the window
# layer is not built here.
find_package(Threads REQUIRED)

# JSON: only nlohmann's own folder of the build machine's headers. Putting all of
# /usr/include on the path would let glibc's headers shadow mingw's.
set(corvane_json_root ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${corvane_json_root})
if(NOT EXISTS ${corvane_json_root}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${corvane_json_root}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                      ${corvane_json_root} INTERFACE_INCLUDE_DIRECTORIES ${corvane_json_root})

if(CORVANE_BUILD_TESTS)
  enable_testing()
  # GoogleTest from the source that Debian's libgtest-dev installs.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

enable_language(RC)
add_subdirectory(base)
add_subdirectory(keyloft)
add_subdirectory(src/windows)
if(CORVANE_BUILD_TESTS)
  add_subdirectory(tests/windows)
endif()
