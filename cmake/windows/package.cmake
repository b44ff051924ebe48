# The Windows zip and its debug companion, made by the target `package`
# (cmake --build --preset windows-i686 --target package) from the list of
# package_contents.txt: each row names a path in the zip and what it is made
# from.  The MSVC import libraries are made from the .def files with
# llvm-dlltool, so an export added to a .def reaches them too.  Included by
# the top-level CMakeLists.txt in a Windows build, after every target.
set(BRENVALE_PACKAGE_CONTENTS ${CMAKE_CURRENT_LIST_DIR}/package_contents.txt)
set(BRENVALE_PACKAGE_NAME brenvale-${PROJECT_VERSION}-win32)
set(BRENVALE_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${BRENVALE_PACKAGE_NAME}.zip)
set(BRENVALE_PACKAGE_DEBUG_ZIP ${CMAKE_BINARY_DIR}/${BRENVALE_PACKAGE_NAME}-debug.zip)
set(package_dir ${CMAKE_BINARY_DIR}/package)
find_program(BRENVALE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 DOC "MSVC import library tool")

file(STRINGS ${BRENVALE_PACKAGE_CONTENTS} rows)
set(files "")
set(targets "")
set(msvc_libraries "")
set(problems "")
foreach(row ${rows})
  if(row MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT row MATCHES "^[a-z]+[ \t]+([^ \t]+)[ \t]+([a-z]+):([^ \t]+)[ \t]*$")
    message(FATAL_ERROR "${BRENVALE_PACKAGE_CONTENTS}: cannot read the row \"${row}\"")
  endif()
  set(path ${CMAKE_MATCH_1})
  set(kind ${CMAKE_MATCH_2})
  set(origin ${CMAKE_MATCH_3})
  if(kind STREQUAL "target" OR kind STREQUAL "import")
    if(NOT TARGET ${origin})
      string(APPEND problems "this build makes no ${origin} for ${path}; ")
      continue()
    endif()
    list(APPEND targets ${origin})
    if(kind STREQUAL "target")
      set(from $<TARGET_FILE:${origin}>)
    else()
      set(from $<TARGET_LINKER_FILE:${origin}>)
    endif()
  elseif(kind STREQUAL "lib")
    if(NOT BRENVALE_LLVM_DLLTOOL)
      string(APPEND problems "llvm-dlltool (Debian's llvm) is needed for ${path}; ")
      continue()
    endif()
    get_filename_component(name ${path} NAME)
    set(from ${package_dir}/msvc/${name})
    add_custom_command(OUTPUT ${from}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/msvc
      COMMAND ${BRENVALE_LLVM_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/${origin} -l ${from}
      DEPENDS ${PROJECT_SOURCE_DIR}/${origin}
      COMMENT "MSVC import library ${name} from ${origin}" VERBATIM)
    list(APPEND msvc_libraries ${from})
  elseif(kind STREQUAL "source")
    set(from ${PROJECT_SOURCE_DIR}/${origin})
  elseif(kind STREQUAL "system")
    set(from ${origin})
  else()
    message(FATAL_ERROR "${BRENVALE_PACKAGE_CONTENTS}: unknown origin \"${kind}\" in \"${row}\"")
  endif()
  string(APPEND files "${path}\t${from}\n")
endforeach()

if(problems)
  # The rest of the build goes on; only the zip cannot be made.
  add_custom_target(package
    COMMAND ${CMAKE_COMMAND} -E echo "no Windows zip: ${problems}"
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
  return()
endif()
file(GENERATE OUTPUT ${package_dir}/files.txt CONTENT "${files}")
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -DFILES=${package_dir}/files.txt -DSTAGE=${package_dir}/stage
          -DZIP=${BRENVALE_PACKAGE_ZIP} -DDEBUG_ZIP=${BRENVALE_PACKAGE_DEBUG_ZIP}
          -DOBJCOPY=${CMAKE_OBJCOPY} -DSOURCE=${PROJECT_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/make_package.cmake
  DEPENDS ${msvc_libraries} ${BRENVALE_PACKAGE_CONTENTS}
  COMMENT "Windows zip ${BRENVALE_PACKAGE_NAME}.zip and its debug information" VERBATIM)
add_dependencies(package ${targets})
