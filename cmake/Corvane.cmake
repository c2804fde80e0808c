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

# A file's bytes as the body of a C++ string literal ("\x..\x.."), so that
# deployment.h embeds it whatever it holds.
function(corvane_file_as_literal out file)
  set(text "")
  if(file)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "no such file: ${file}")
    endif()
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" text "${hex}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The self-update's verifiers: the embedded roots and key, and the tools at
# the absolute paths found now (never looked up on PATH at run time).
macro(corvane_update_verifier_settings)
  if(CORVANE_UPDATE_TEST_SIGNING)
    if(CORVANE_UPDATE_CODE_SIGNING_ROOTS OR CORVANE_UPDATE_PUBLISHER_KEY)
      message(FATAL_ERROR "CORVANE_UPDATE_TEST_SIGNING replaces the roots and the key; set neither")
    endif()
    set(CORVANE_UPDATE_TEST_MATERIAL ${CMAKE_BINARY_DIR}/update-signing)
    if(NOT EXISTS ${CORVANE_UPDATE_TEST_MATERIAL}/done)
      execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tests/shell/update/make_signing_material
                              ${CORVANE_UPDATE_TEST_MATERIAL} "${CORVANE_UPDATE_PUBLISHER}"
                      RESULT_VARIABLE material_status)
      if(NOT material_status EQUAL 0)
        message(FATAL_ERROR "making the test signing material failed")
      endif()
    endif()
    set(roots_file ${CORVANE_UPDATE_TEST_MATERIAL}/roots.pem)
    set(key_file ${CORVANE_UPDATE_TEST_MATERIAL}/publisher.gpg)
  else()
    set(roots_file "${CORVANE_UPDATE_CODE_SIGNING_ROOTS}")
    set(key_file "${CORVANE_UPDATE_PUBLISHER_KEY}")
  endif()
  corvane_file_as_literal(CORVANE_UPDATE_ROOTS_LITERAL "${roots_file}")
  corvane_file_as_literal(CORVANE_UPDATE_KEY_LITERAL "${key_file}")
  find_program(CORVANE_OSSLSIGNCODE osslsigncode PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(CORVANE_GPGV gpgv PATHS /usr/bin NO_DEFAULT_PATH)
  foreach(tool CORVANE_OSSLSIGNCODE CORVANE_GPGV)
    if(NOT ${tool})
      set(${tool} "")
    endif()
  endforeach()
  # Newer osslsigncode fetches CRLs named in certificates unless told not to.
  set(CORVANE_OSSLSIGNCODE_IGNORE_CDP false)
  if(CORVANE_OSSLSIGNCODE)
    execute_process(COMMAND ${CORVANE_OSSLSIGNCODE} verify --help OUTPUT_VARIABLE help ERROR_VARIABLE help)
    if(help MATCHES "-ignore-cdp")
      set(CORVANE_OSSLSIGNCODE_IGNORE_CDP true)
    endif()
  endif()
endmacro()
