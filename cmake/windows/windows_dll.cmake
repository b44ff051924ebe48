# CMake functions for Windows DLLs whose exports are one module-definition
# (.def) file, and for import libraries made from such a file.
#
#   windows_dll_exports(<target> <def>)
#       links the DLL target with its .def (exactly those names are exported;
#       --kill-at keeps stdcall names plain too) and makes its import library
#       lib<name>.a from the same .def with dlltool, so the import library and
#       the DLL's export table cannot disagree.  The DLL is stripped; its
#       debug information is kept beside it in <dll>.debug, which debuggers
#       find through the debug link the DLL carries.
#   windows_import_library(<target> <def> <dll>)
#       an import library for a DLL that this build does not link itself
#       (such as the toolkit's), as the IMPORTED target <target>.
#   windows_check_binary(<name> <binary> EXPORTS <list file> IMPORTS <list file>)
#       a test: objdump -p's exports of the binary are exactly those of the
#       list, and its imports from non-system DLLs are exactly those listed.

set(WINDOWS_DLL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(windows_dll_exports target def)
  get_filename_component(def ${def} ABSOLUTE)
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".a"
                                             LINK_DEPENDS ${def})
  # The linker writes an import library too; dlltool's from the .def replaces it.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -D $<TARGET_FILE_NAME:${target}>
            -l $<TARGET_LINKER_FILE:${target}>
    COMMENT "Import library of ${target} from ${def}" VERBATIM)
  set(dll $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${dll} ${dll}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${dll}.debug ${dll}
    COMMENT "Stripping ${target}, its debug information kept beside it"
    VERBATIM)
endfunction()

function(windows_import_library target def dll)
  get_filename_component(def ${def} ABSOLUTE)
  set(library ${CMAKE_CURRENT_BINARY_DIR}/imports/lib${target}.a)
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/imports
    COMMAND ${CMAKE_DLLTOOL} -k -d ${def} -D ${dll} -l ${library}
    DEPENDS ${def} COMMENT "Import library of ${dll} from ${def}" VERBATIM)
  add_custom_target(${target}_import_library DEPENDS ${library})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${library})
  add_dependencies(${target} ${target}_import_library)
endfunction()

function(windows_check_binary name binary)
  cmake_parse_arguments(CHECK "" "EXPORTS;IMPORTS" "" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DBINARY=${binary}
            -DEXPECTED_EXPORTS=${CHECK_EXPORTS} -DEXPECTED_IMPORTS=${CHECK_IMPORTS}
            -P ${WINDOWS_DLL_CMAKE_DIR}/check_pe_tables.cmake)
  set_tests_properties(${name} PROPERTIES LABELS "windows;binary")
endfunction()
