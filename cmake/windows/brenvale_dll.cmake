# brenvale.dll and its import library, from the library's objects (src/).
# Included by src/CMakeLists.txt in a Windows build.
include(${PROJECT_SOURCE_DIR}/cmake/windows/windows_dll.cmake)

set(BRENVALE_WIN32_LIBRARIES ws2_32 user32)

# The toolkit's one export, reached through an import library made from the
# toolkit module's .def, whichever toolkit DLL is shipped beside the library.
windows_import_library(varnex_b_import ${PROJECT_SOURCE_DIR}/cmake/windows/varnex_b.def VARNEX_B.dll)

# The module's string table, compiled by windres from the same resource script
# that the POSIX build reads.
set(BRENVALE_RESOURCE_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/brenvale_res.o)
add_custom_command(OUTPUT ${BRENVALE_RESOURCE_OBJECT}
  COMMAND ${CMAKE_RC_COMPILER} -I ${CMAKE_CURRENT_SOURCE_DIR}/credentials
          -i ${CMAKE_CURRENT_SOURCE_DIR}/credentials/brenvale.rc -O coff -o ${BRENVALE_RESOURCE_OBJECT}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/credentials/brenvale.rc
          ${CMAKE_CURRENT_SOURCE_DIR}/credentials/string_ids.h
  COMMENT "Compiling the module string table" VERBATIM)
add_custom_target(brenvale_resources DEPENDS ${BRENVALE_RESOURCE_OBJECT})

# Unit tests link the library's code with a fake toolkit of their own.
add_library(brenvale_static STATIC $<TARGET_OBJECTS:brenvale_objects>)
target_include_directories(brenvale_static PUBLIC
  ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
# Their code calls the exports directly, not through an import library.
target_compile_definitions(brenvale_static PUBLIC
  BRENVALE_BUILDING SCRAMBLE_MASK_VALUE=${BRENVALE_SCRAMBLE_MASK})
target_link_libraries(brenvale_static PUBLIC ${BRENVALE_WIN32_LIBRARIES})

# The DLL: the module entry point, the library's objects and the string table;
# exactly the 27 exports of brenvale.def.
add_library(brenvale SHARED $<TARGET_OBJECTS:brenvale_objects>
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/module_entry.cpp ${BRENVALE_RESOURCE_OBJECT})
add_dependencies(brenvale brenvale_resources)
target_include_directories(brenvale PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:include>)
target_link_libraries(brenvale PRIVATE varnex_b_import ${BRENVALE_WIN32_LIBRARIES})
windows_dll_exports(brenvale ${CMAKE_CURRENT_SOURCE_DIR}/brenvale.def)

# What a Windows host builds against and ships.
install(TARGETS brenvale RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/brenvale.def DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/brenvale.h ${PROJECT_SOURCE_DIR}/include/brenvale_toolkit.h
        DESTINATION include)
