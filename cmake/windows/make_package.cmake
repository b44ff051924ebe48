# Makes the Windows zip and its debug companion (cmake -P; see package.cmake).
#   FILES      rows "path in the zip<TAB>file it is copied from"
#   STAGE      a scratch folder, emptied first
#   ZIP        the zip
#   DEBUG_ZIP  the debug zip: bin/<binary>.debug for each binary of bin/
#   OBJCOPY    MinGW's objcopy
#   SOURCE     the source tree: the entries' time is its last commit's, so a
#              rebuild of the same commit gives the same entries
# Every binary of bin/ ships stripped with a debug link to its .debug file.
# A binary the build already stripped brings the .debug it keeps beside it;
# any other is stripped here.
file(REMOVE_RECURSE ${STAGE})
set(main ${STAGE}/main)
set(debug ${STAGE}/debug)
file(MAKE_DIRECTORY ${main} ${debug})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

function(copy_to from to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "missing: ${from}")
  endif()
  get_filename_component(folder ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${from} ${to})
endfunction()

file(STRINGS ${FILES} rows)
set(paths "")
set(debug_paths "")
foreach(row ${rows})
  string(REPLACE "\t" ";" fields "${row}")
  list(GET fields 0 path)
  list(GET fields 1 from)
  copy_to(${from} ${main}/${path})
  list(APPEND paths ${path})
  if(path MATCHES "^bin/")
    set(kept ${debug}/${path}.debug)
    if(EXISTS ${from}.debug)
      copy_to(${from}.debug ${kept})
    else()
      get_filename_component(folder ${kept} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      run(${OBJCOPY} --only-keep-debug ${main}/${path} ${kept})
      run(${OBJCOPY} --strip-all --add-gnu-debuglink=${kept} ${main}/${path})
    endif()
    list(APPEND debug_paths ${path}.debug)
  endif()
endforeach()

set(time_option "")
execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ci
  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(time)
  set(time_option --mtime=${time})
endif()
file(REMOVE ${ZIP} ${DEBUG_ZIP})
run(${CMAKE_COMMAND} -E chdir ${main} ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${time_option} -- ${paths})
run(${CMAKE_COMMAND} -E chdir ${debug} ${CMAKE_COMMAND} -E tar cf ${DEBUG_ZIP} --format=zip ${time_option} -- ${debug_paths})
list(LENGTH paths count)
message(STATUS "${ZIP}: ${count} files; ${DEBUG_ZIP}: the debug information of bin/")
