# brenvale_host.dll: the host layer (libbrenvale_host.a) as a DLL whose only
# interface is the C functions of its .def, with the C++ runtime and
# winpthread linked in.  A C or MSVC host links its import library instead of
# the static library, which needs the C++ runtime from the host's link.
# Included by host/CMakeLists.txt in a Windows build.
include(${PROJECT_SOURCE_DIR}/cmake/windows/windows_dll.cmake)

add_library(brenvale_host_dll SHARED)
target_link_libraries(brenvale_host_dll PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,brenvale_host>")
set_target_properties(brenvale_host_dll PROPERTIES OUTPUT_NAME brenvale_host LINKER_LANGUAGE CXX)
windows_dll_exports(brenvale_host_dll ${PROJECT_SOURCE_DIR}/host/windows/brenvale_host.def)
# Its import library is libbrenvale_host.dll.a: libbrenvale_host.a is the
# static library beside it.
set_target_properties(brenvale_host_dll PROPERTIES IMPORT_SUFFIX ".dll.a")
