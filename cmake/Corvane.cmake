# Helpers shared by every module's CMakeLists.

function(corvane_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

set(CORVANE_SANDBOX ${PROJECT_SOURCE_DIR}/tests/harness/sandbox CACHE INTERNAL "")

# corvane_add_test(<name> COMMAND <cmd> [args...] [SANDBOX [NETWORK] [DISPLAY] [KEYRING]]
#                  [LABELS <labels...>] [TIMEOUT <s>])
# Every test with SANDBOX runs in a private network, mount and pid namespace
# (tests/harness/sandbox): its own loopback, host names, test CA, X server and
# Secret Service, so tests never collide and never touch the machine.
function(corvane_add_test name)
  cmake_parse_arguments(T "SANDBOX;NETWORK;DISPLAY;KEYRING" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  set(prefix "")
  if(T_SANDBOX OR T_NETWORK OR T_DISPLAY OR T_KEYRING)
    set(prefix ${CORVANE_SANDBOX})
    if(T_NETWORK)
      list(APPEND prefix --network)
    endif()
    if(T_DISPLAY)
      list(APPEND prefix --display)
    endif()
    if(T_KEYRING)
      list(APPEND prefix --keyring)
    endif()
    list(APPEND prefix --)
  endif()
  # Behind the sandbox the command is no longer first, so name the target's file.
  list(GET T_COMMAND 0 program)
  if(TARGET ${program})
    list(REMOVE_AT T_COMMAND 0)
    list(PREPEND T_COMMAND $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${name} COMMAND ${prefix} ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# A GoogleTest executable from sources; linked with gtest_main.
function(corvane_gtest target)
  cmake_parse_arguments(G "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${G_SOURCES})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${G_LIBS})
  target_compile_definitions(${target} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
