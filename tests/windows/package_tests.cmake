# The host layer's DLL and the Windows zip (included by CMakeLists.txt here).
# The zip is made by the target `package`, which scripts/windows.sh builds
# before the tests run.
windows_check_binary(windows_host_dll_tables $<TARGET_FILE:brenvale_host_dll>
  IMPORTS ${WINDOWS_TESTS_DIR}/expected_host_dll_imports.txt)
add_test(NAME windows_package
  COMMAND bash ${WINDOWS_TESTS_DIR}/package_check.sh ${BRENVALE_PACKAGE_ZIP} ${BRENVALE_PACKAGE_DEBUG_ZIP}
          ${BRENVALE_PACKAGE_CONTENTS} ${WINDOWS_TESTS_DIR}/msvc_host.c ${WINDOWS_TESTS_DIR}/msvc_system
          ${CMAKE_CROSSCOMPILING_EMULATOR} ${MINGW_PREFIX})
set_tests_properties(windows_package PROPERTIES LABELS "windows;headless" TIMEOUT 300)
