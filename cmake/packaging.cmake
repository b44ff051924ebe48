# Install rules, the exported CMake package (find_package(brenvale)), the
# pkg-config file and the .debs.  Each part is installed only when the build
# made it: a build with -DBRENVALE_OPENSSL=OFF installs the library alone.
include(CMakePackageConfigHelpers)

# brenvale_gzip(<input> <output>): output is input compressed at build time,
# with neither name nor time stamp inside, so the same input gives the same
# bytes in every build.
find_program(BRENVALE_GZIP gzip REQUIRED)
function(brenvale_gzip input output)
  string(REGEX REPLACE "\\.gz$" "" copy ${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${input} ${copy}
    COMMAND ${BRENVALE_GZIP} -9nf ${copy}
    DEPENDS ${input} COMMENT "Compressing ${input}" VERBATIM)
endfunction()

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
  install(TARGETS brenvale-connect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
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
  install(FILES ${PROJECT_SOURCE_DIR}/toolkit/include/varnex.h ${PROJECT_SOURCE_DIR}/toolkit/openssl/varnex_b.h
    DESTINATION ${BRENVALE_INSTALL_INCLUDEDIR} COMPONENT development)
endif()
if(TARGET brenvale_host)
  install(FILES ${PROJECT_SOURCE_DIR}/host/scrambler/password_scrambler.h
    DESTINATION ${BRENVALE_INSTALL_INCLUDEDIR} COMPONENT development)
endif()

# The client's manual page, compressed as manual pages are installed, with the
# client when it is built.
set(BRENVALE_MAN_PAGE ${PROJECT_SOURCE_DIR}/docs/brenvale-connect.1)
if(TARGET brenvale-connect)
  set(BRENVALE_MAN_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/brenvale-connect.1.gz)
  brenvale_gzip(${BRENVALE_MAN_PAGE} ${BRENVALE_MAN_PAGE_GZ})
  add_custom_target(brenvale_man_page ALL DEPENDS ${BRENVALE_MAN_PAGE_GZ})
  install(FILES ${BRENVALE_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
endif()

# What a user reads, installed with the tree: the README (with the pictures it
# shows) and the licence.  The packages carry them their own way (below).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documents)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  COMPONENT documents FILES_MATCHING PATTERN "*.png")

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

# The .debs, split as Debian splits a library:
#   libbrenvale<soversion>  the shared libraries: the library, its platform
#                           stand-in, the OpenSSL toolkit and the host layer
#   libbrenvale-dev         headers, the static library, the development
#                           links and the CMake and pkg-config files
#   brenvale-connect        the client and its manual page
# The maintainer is the identity the commits carry unless set; the homepage is
# written only when one is set, since the project has no public address.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 "--format=%an <%ae>"
  OUTPUT_VARIABLE BRENVALE_COMMIT_IDENTITY OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(BRENVALE_MAINTAINER "${BRENVALE_COMMIT_IDENTITY}" CACHE STRING
  "the packages' Maintainer field, \"Name <address>\" (default: the last commit's author)")
set(BRENVALE_HOMEPAGE "" CACHE STRING "the packages' Homepage field; left out when empty")
# The packaging's own revision of this release: the changelog below names it.
set(BRENVALE_DEB_REVISION 1)
set(BRENVALE_DEB_VERSION ${PROJECT_VERSION}-${BRENVALE_DEB_REVISION})
get_target_property(BRENVALE_SOVERSION brenvale SOVERSION)
set(BRENVALE_RUNTIME_PACKAGE libbrenvale${BRENVALE_SOVERSION})
set(BRENVALE_DEV_PACKAGE libbrenvale-dev)
set(BRENVALE_CLIENT_PACKAGE brenvale-connect)

# Each package's copyright and changelog.Debian.gz in /usr/share/doc/<package>.
# These rules belong to the packages alone (EXCLUDE_FROM_ALL): a plain install
# has the README and the licence in its own documents folder instead.
# The changelog's date is the last commit's, so a rebuild gives the same file.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%aD
  OUTPUT_VARIABLE BRENVALE_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT BRENVALE_CHANGELOG_DATE)
  string(TIMESTAMP BRENVALE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(BRENVALE_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${BRENVALE_CHANGELOG} @ONLY)
brenvale_gzip(${BRENVALE_CHANGELOG} ${BRENVALE_CHANGELOG}.gz)
add_custom_target(brenvale_package_changelog ALL DEPENDS ${BRENVALE_CHANGELOG}.gz)
# The client as a system service, in its package alone (the units name
# /usr/bin/brenvale-connect and /etc/brenvale): the systemd units, a
# logrotate file for its log files and an example service file.  The
# logrotate file is a conffile: the package's conffiles list says so.
if(TARGET brenvale-connect)
  set(BRENVALE_SERVICE_DIR ${PROJECT_SOURCE_DIR}/packaging)
  install(FILES ${BRENVALE_SERVICE_DIR}/systemd/brenvale-connect@.service
    ${BRENVALE_SERVICE_DIR}/systemd/brenvale-connect@.socket
    DESTINATION lib/systemd/system COMPONENT client EXCLUDE_FROM_ALL)
  install(FILES ${BRENVALE_SERVICE_DIR}/logrotate/brenvale-connect
    DESTINATION /etc/logrotate.d COMPONENT client EXCLUDE_FROM_ALL)
  install(FILES ${BRENVALE_SERVICE_DIR}/examples/tunnels.conf
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRENVALE_CLIENT_PACKAGE}/examples
    COMPONENT client EXCLUDE_FROM_ALL)
  set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${BRENVALE_SERVICE_DIR}/conffiles)
endif()
set(BRENVALE_PACKAGE_COMPONENTS runtime development)
if(TARGET brenvale-connect)
  list(APPEND BRENVALE_PACKAGE_COMPONENTS client)
endif()
foreach(pair runtime:${BRENVALE_RUNTIME_PACKAGE} development:${BRENVALE_DEV_PACKAGE}
             client:${BRENVALE_CLIENT_PACKAGE})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  if(component IN_LIST BRENVALE_PACKAGE_COMPONENTS)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${BRENVALE_CHANGELOG}.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
# The README, for those who build on the library, and the pictures it shows.
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRENVALE_DEV_PACKAGE}
  COMPONENT development EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRENVALE_DEV_PACKAGE}/docs
  COMPONENT development EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.png")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${BRENVALE_PACKAGE_COMPONENTS})
set(CPACK_PACKAGE_NAME brenvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRENVALE_DEB_REVISION})
set(CPACK_PACKAGE_VENDOR "brenvale developers")
# Without a maintainer (no git, nothing set) cpack stops and says so.
set(CPACK_PACKAGE_CONTACT "${BRENVALE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRENVALE_MAINTAINER}")
if(BRENVALE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRENVALE_HOMEPAGE}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Each package replaces the single brenvale package of earlier releases,
# which held the same files.
set(BRENVALE_FORMER_PACKAGE "brenvale (<< ${BRENVALE_DEB_VERSION})")
set(BRENVALE_SAME_RUNTIME "${BRENVALE_RUNTIME_PACKAGE} (= ${BRENVALE_DEB_VERSION})")
# brenvale_describe_package(<component> <summary> <text>...): the package's
# Description, its summary and then the text (lines joined, cpack indents).
function(brenvale_describe_package component summary)
  string(TOUPPER ${component} name)
  list(JOIN ARGN "" details)
  set(CPACK_DEBIAN_${name}_DESCRIPTION "${summary}\n"
    "brenvale gives a network client secure (TLS) stream connections through a\n"
    "table of socket-style entry points, over a lower table of plain sockets.\n\n"
    "${details}")
  string(REPLACE ";" "" CPACK_DEBIAN_${name}_DESCRIPTION "${CPACK_DEBIAN_${name}_DESCRIPTION}")
  set(CPACK_DEBIAN_${name}_DESCRIPTION "${CPACK_DEBIAN_${name}_DESCRIPTION}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${name}_PACKAGE_BREAKS "${BRENVALE_FORMER_PACKAGE}" PARENT_SCOPE)
  set(CPACK_DEBIAN_${name}_PACKAGE_REPLACES "${BRENVALE_FORMER_PACKAGE}" PARENT_SCOPE)
endfunction()

# The shared libraries, with their shlibs file for the packages linked with
# them and a trigger that has dpkg refresh the linker cache (the ldconfig
# scripts cpack would add are dropped once it has built the package).  Their
# Depends (and the client's) are read from the binaries by dpkg-shlibdeps,
# which finds our own libraries in the build tree.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${BRENVALE_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop_ldconfig_scripts.cmake)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(target ${BRENVALE_PACKAGE_LIBRARIES})
  get_target_property(directory ${target} BINARY_DIR)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${directory})
endforeach()
list(REMOVE_DUPLICATES CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
set(BRENVALE_RUNTIME_TOOLKIT "")
if(TARGET varnex_b)
  set(BRENVALE_RUNTIME_TOOLKIT " and the OpenSSL\ntoolkit it calls")
endif()
brenvale_describe_package(runtime "${BRENVALE_SUMMARY}"
  "This package holds the shared libraries: the library, its POSIX platform\n"
  "layer, the plain-sockets host layer${BRENVALE_RUNTIME_TOOLKIT}.")

# Headers, the static library, the links to build with and the CMake and
# pkg-config files, for exactly this release of the libraries.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${BRENVALE_DEV_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${BRENVALE_SAME_RUNTIME}")
if(BRENVALE_PACKAGE_NEEDS_OPENSSL)
  # The CMake package looks for OpenSSL again on the using side.
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libssl-dev (>= 3.0.0)")
endif()
brenvale_describe_package(development "TLS stream sockets for a host - development files"
  "This package holds what a host is built with: the headers, the static\n"
  "library, the CMake package (find_package(brenvale)) and the pkg-config\n"
  "file.")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ${BRENVALE_CLIENT_PACKAGE})
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "${BRENVALE_SAME_RUNTIME}")
brenvale_describe_package(client "TLS client over brenvale, direct or through a relay gateway"
  "This package holds brenvale-connect, a client that opens one TLS\n"
  "connection, straight or through a relay gateway, and joins it to its\n"
  "standard input and output or forwards local connections over it, and\n"
  "its systemd units, which run the tunnels of a service file as a service.")
include(CPack)
