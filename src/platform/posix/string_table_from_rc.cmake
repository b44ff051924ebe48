# Turns the STRINGTABLE blocks of a resource script into the C++ table that
# the POSIX string resources serve, so the texts live in the script alone.
#
#   cmake -DRC=<script.rc> -DIDS=<header with #define NAME number> -DOUTPUT=<file.cpp> -P this
#
# Understood: // comments, LANGUAGE primary, sub (decimal or 0x hex),
# STRINGTABLE ... BEGIN/{ ... END/}, entries "id[,] "text"" where id is a
# number or a name defined in IDS, and the escapes \r \n \t \\ \" and "".
# Anything else inside a table stops the build with the line at fault.

foreach(required RC IDS OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "string table generator: ${required} not given")
  endif()
endforeach()

# CMake lists split on ';' and balance brackets: hide those characters
# while the text is handled line by line.
function(read_lines path out)
  file(READ ${path} content)
  string(REPLACE ";" "@SEMICOLON@" content "${content}")
  string(REPLACE "[" "@OPEN@" content "${content}")
  string(REPLACE "]" "@CLOSE@" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

function(number_of text out)
  if(text MATCHES "^0[xX]([0-9a-fA-F]+)$")
    math(EXPR value "0x${CMAKE_MATCH_1}")
  elseif(text MATCHES "^[0-9]+$")
    set(value ${text})
  else()
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

read_lines(${IDS} id_lines)
foreach(line IN LISTS id_lines)
  if(line MATCHES "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9xXa-fA-F]+)[ \t]*$")
    number_of(${CMAKE_MATCH_2} value)
    if(NOT value STREQUAL "")
      set(ID_${CMAKE_MATCH_1} ${value})
    endif()
  endif()
endforeach()

get_filename_component(module_name ${RC} NAME_WE)
read_lines(${RC} rc_lines)
set(language 1024)  # LANG_NEUTRAL, SUBLANG_DEFAULT until a LANGUAGE line
set(where outside)  # outside, header (STRINGTABLE seen), inside
set(entries "")
set(count 0)
set(line_number 0)
foreach(line IN LISTS rc_lines)
  math(EXPR line_number "${line_number} + 1")
  string(REGEX REPLACE "^[ \t]*//.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(where STREQUAL "outside")
    if(line MATCHES "^LANGUAGE[ \t]+([0-9xXa-fA-F]+)[ \t]*,[ \t]*([0-9xXa-fA-F]+)$")
      number_of(${CMAKE_MATCH_1} primary)
      number_of(${CMAKE_MATCH_2} sub)
      math(EXPR language "${primary} + ${sub} * 1024")
    elseif(line MATCHES "^STRINGTABLE")
      set(where header)
    endif()
  elseif(where STREQUAL "header")
    if(line STREQUAL "BEGIN" OR line STREQUAL "{")
      set(where inside)
    endif()
  elseif(line STREQUAL "END" OR line STREQUAL "}")
    set(where outside)
  elseif(line MATCHES "^([A-Za-z_0-9]+)[ \t]*,?[ \t]*\"(.*)\"$")
    set(id_text ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    number_of(${id_text} id)
    if(id STREQUAL "" AND DEFINED ID_${id_text})
      set(id ${ID_${id_text}})
    endif()
    if(id STREQUAL "")
      message(FATAL_ERROR "${RC}:${line_number}: unknown string id ${id_text}")
    endif()
    # "" is the script's quote; every other escape must be one C++ shares.
    string(REPLACE "\"\"" "\\\"" text "${text}")
    string(REGEX REPLACE "\\\\[rnt\\\\\"]" "" plain "${text}")
    if(plain MATCHES "[\\\\\"]")
      message(FATAL_ERROR "${RC}:${line_number}: unsupported escape or quote in a string")
    endif()
    string(APPEND entries "    {${language}, ${id}, u\"${text}\"},\n")
    math(EXPR count "${count} + 1")
  else()
    message(FATAL_ERROR "${RC}:${line_number}: not a string table entry: ${line}")
  endif()
endforeach()
if(NOT where STREQUAL "outside")
  message(FATAL_ERROR "${RC}: a STRINGTABLE is not closed")
endif()

string(REPLACE "@SEMICOLON@" ";" entries "${entries}")
string(REPLACE "@OPEN@" "[" entries "${entries}")
string(REPLACE "@CLOSE@" "]" entries "${entries}")
set(generated "// Generated from ${module_name}.rc at build time; edit the script, not this.
#include \"platform/posix/string_table.h\"

namespace {
const PosixStringEntry entries[] = {
${entries}};
}  // namespace

extern const PosixStringModule posixStringModule = {\"${module_name}\", entries, ${count}};
")
# Rewritten only when it changes, so an untouched script rebuilds nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT "${previous}" STREQUAL "${generated}")
  file(WRITE ${OUTPUT} "${generated}")
endif()
