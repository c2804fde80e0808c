# Turns the framework's scripts into a header of raw string constants.
# -DOUT=header -DINPUTS=a.js;b.js -DNAMES=kA;kB
set(text "// Generated from framework/js at build time.\n#pragma once\n#include <string_view>\nnamespace framework::scripts {\n")
list(LENGTH INPUTS count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET INPUTS ${i} input)
  list(GET NAMES ${i} name)
  file(READ ${input} body)
  string(APPEND text "inline constexpr std::string_view ${name} = R\"__js__(${body})__js__\";\n")
endforeach()
string(APPEND text "}  // namespace framework::scripts\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
