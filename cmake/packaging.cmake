# Install rules, the exported CMake package (find_package(brenvale)), the
# pkg-config file and the .deb.  Each part is installed only when the build
# made it: a build with -DBRENVALE_OPENSSL=OFF installs the library alone.
include(CMakePackageConfigHelpers)

set(BRENVALE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brenvale)
set(BRENVALE_SUMMARY "TLS stream sockets in the shape of the host's own socket interface")

# Installed programs and libraries find their neighbours beside them, so an
# install under any prefix runs without LD_LIBRARY_PATH.
set(BRENVALE_LIBRARY_RPATH "$ORIGIN")
file(RELATIVE_PATH BRENVALE_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(BRENVALE_PROGRAM_RPATH "$ORIGIN/${BRENVALE_BIN_TO_LIB}")

# Library targets and the names they carry in the package (brenvale::<name>).
set(BRENVALE_PACKAGE_LIBRARIES "")
foreach(pair brenvale:brenvale brenvale_static:brenvale_static brenvale_posix:posix
             varnex_b:varnex_b brenvale_host:host)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 exported)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES
      EXPORT_NAME ${exported} INSTALL_RPATH "${BRENVALE_LIBRARY_RPATH}")
    # A soname lets the .deb record each shared library in its shlibs file.
    get_target_property(type ${target} TYPE)
    get_target_property(soversion ${target} SOVERSION)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT soversion)
      set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
    endif()
    list(APPEND BRENVALE_PACKAGE_LIBRARIES ${target})
  endif()
endforeach()

# The library calls the toolkit's one entry point, which the toolkit library
# linked beside it provides.  An installed brenvale::brenvale (and
# brenvale::brenvale_static) brings the package's toolkit along; in the build
# tree the tests choose theirs (the fake one or the real one).
if(TARGET varnex_b)
  foreach(library brenvale brenvale_static)
    target_link_libraries(${library} INTERFACE $<INSTALL_INTERFACE:brenvale::varnex_b>)
  endforeach()
endif()

install(TARGETS ${BRENVALE_PACKAGE_LIBRARIES} EXPORT brenvaleTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

if(TARGET brenvale-connect)
  set_target_properties(brenvale-connect PROPERTIES INSTALL_RPATH "${BRENVALE_PROGRAM_RPATH}")
  install(TARGETS brenvale-connect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

# Headers, in their own folder: the library's, the toolkit's and the host
# layer's with its password scrambler.
set(BRENVALE_HOST_HEADER_RULE "")
if(NOT TARGET brenvale_host)
  set(BRENVALE_HOST_HEADER_RULE PATTERN brenvale_host.h EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${BRENVALE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h" ${BRENVALE_HOST_HEADER_RULE})
if(TARGET varnex_b)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/toolkit/include/
    DESTINATION ${BRENVALE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
endif()
if(TARGET brenvale_host)
  install(FILES ${PROJECT_SOURCE_DIR}/host/scrambler/password_scrambler.h
    DESTINATION ${BRENVALE_INSTALL_INCLUDEDIR} COMPONENT development)
endif()

# What a user reads: the README (with the pictures it shows) and the client's
# manual page.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  COMPONENT runtime FILES_MATCHING PATTERN "*.png")
set(BRENVALE_MAN_PAGE ${PROJECT_SOURCE_DIR}/docs/brenvale-connect.1)
# The page is written beside the client's options; installed once it is there.
if(TARGET brenvale-connect AND EXISTS ${BRENVALE_MAN_PAGE})
  install(FILES ${BRENVALE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# The CMake package.  The OpenSSL toolkit links OpenSSL, so the package looks
# for it again on the using side when the toolkit is part of it.
if(TARGET varnex_b)
  set(BRENVALE_PACKAGE_NEEDS_OPENSSL 1)
else()
  set(BRENVALE_PACKAGE_NEEDS_OPENSSL 0)
endif()
install(EXPORT brenvaleTargets NAMESPACE brenvale:: DESTINATION ${BRENVALE_PACKAGE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/brenvaleConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/brenvaleConfig.cmake INSTALL_DESTINATION ${BRENVALE_PACKAGE_DIR})
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/brenvaleConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brenvaleConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/brenvaleConfigVersion.cmake
  DESTINATION ${BRENVALE_PACKAGE_DIR} COMPONENT development)

# pkg-config: one file for the whole stack a host links on this platform.
# The static library is left to the CMake package: -lbrenvale is the shared one.
set(BRENVALE_PC_LIBS "")
foreach(pair brenvale_host:brenvale_host brenvale:brenvale varnex_b:varnex_b brenvale_posix:brenvale_posix)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 name)
  if(TARGET ${target})
    string(APPEND BRENVALE_PC_LIBS " -l${name}")
  endif()
endforeach()
file(RELATIVE_PATH BRENVALE_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" BRENVALE_PC_TO_PREFIX "${BRENVALE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/brenvale.pc.in ${CMAKE_CURRENT_BINARY_DIR}/brenvale.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brenvale.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The .deb: one package holding the libraries, the headers, the CMake and
# pkg-config files, the client and its documents.  The maintainer is the
# identity the commits carry unless set; the homepage is written only when
# one is set, since the project has no public address.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 "--format=%an <%ae>"
  OUTPUT_VARIABLE BRENVALE_COMMIT_IDENTITY OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(BRENVALE_MAINTAINER "${BRENVALE_COMMIT_IDENTITY}" CACHE STRING
  "the .deb's Maintainer field, \"Name <address>\" (default: the last commit's author)")
set(BRENVALE_HOMEPAGE "" CACHE STRING "the .deb's Homepage field; left out when empty")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "brenvale developers")
# Without a maintainer (no git, nothing set) cpack stops and says so.
set(CPACK_PACKAGE_CONTACT "${BRENVALE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRENVALE_MAINTAINER}")
if(BRENVALE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRENVALE_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${BRENVALE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
  "brenvale gives a network client secure (TLS) stream connections through a\n"
  "table of socket-style entry points, over a lower table of plain sockets.\n"
  "This package holds the library (shared and static), its OpenSSL toolkit,\n"
  "the plain-sockets host layer, the brenvale-connect client with its manual\n"
  "page, the headers and the CMake and pkg-config files.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
if(TARGET varnex_b)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libssl3 (>= 3.0.0)")
endif()
# Installed libraries get their ldconfig run by the package's triggers.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
