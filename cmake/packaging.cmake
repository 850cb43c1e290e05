# The packages, made by CPack: `cmake --build BUILD --target package` in a
# Release build folder.
#   Linux:   clefdex_VERSION_ARCH.deb and clefdex-VERSION-linux-PROCESSOR.tar.gz
#   Windows: clefdex-VERSION-win32.zip
# Each package takes its files from install components of its own (see
# packaging/cpack_generator.cmake.in); `cmake --install` installs only the
# program and its manual page.

set(CLEFDEX_MAINTAINER "The clefdex authors <clefdex@users.noreply.github.com>"
    CACHE STRING "Maintainer named in the .deb")

# Directories made by an install are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CLEFDEX_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)

if(WIN32)
  # The zip: the program, README.txt and LICENSE.txt, as Windows text.
  foreach(text README.md:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 target)
    file(READ ${PROJECT_SOURCE_DIR}/${source} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${CLEFDEX_PACKAGING_DIR}/${target} "${content}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${source})
    install(FILES ${CLEFDEX_PACKAGING_DIR}/${target} DESTINATION .
            COMPONENT zip EXCLUDE_FROM_ALL)
  endforeach()
  install(TARGETS clefdex RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CLEFDEX_PACKAGE_SYSTEM win32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT (CLEFDEX_SANITIZE OR CLEFDEX_FUZZ))
  # The tarball: the program as the build links it (static by default),
  # the manual page, README and LICENSE.
  install(FILES README.md LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

  # The .deb: a program linked against the system's C library, so that its
  # updates reach clefdex, with the C++ run-time static; its manual page and
  # changelog compressed as Debian wants them, and the copyright file.
  add_executable(clefdex_deb app/main.cpp)
  target_link_libraries(clefdex_deb PRIVATE clefdex_core clefdex_warnings)
  clefdex_link(clefdex_deb runtime)
  target_link_options(clefdex_deb PRIVATE -Wl,-z,relro,-z,now)
  set_target_properties(clefdex_deb PROPERTIES
    OUTPUT_NAME clefdex RUNTIME_OUTPUT_DIRECTORY ${CLEFDEX_PACKAGING_DIR}/deb)
  install(TARGETS clefdex_deb RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)

  find_program(CLEFDEX_GZIP gzip REQUIRED)
  foreach(compressed ${CLEFDEX_MAN_PAGE}:clefdex.1.gz
                     ${PROJECT_SOURCE_DIR}/packaging/changelog:changelog.gz)
    string(REPLACE ":" ";" compressed "${compressed}")
    list(GET compressed 0 source)
    list(GET compressed 1 target)
    add_custom_command(OUTPUT ${CLEFDEX_PACKAGING_DIR}/${target}
      COMMAND ${CLEFDEX_GZIP} -9nc ${source} > ${CLEFDEX_PACKAGING_DIR}/${target}
      DEPENDS ${source} VERBATIM)
    list(APPEND CLEFDEX_COMPRESSED ${CLEFDEX_PACKAGING_DIR}/${target})
  endforeach()
  add_custom_target(clefdex_deb_files ALL DEPENDS ${CLEFDEX_COMPRESSED})
  install(FILES ${CLEFDEX_PACKAGING_DIR}/clefdex.1.gz
          DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${CLEFDEX_PACKAGING_DIR}/changelog.gz packaging/copyright
          DESTINATION share/doc/clefdex COMPONENT deb EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" CLEFDEX_PACKAGE_SYSTEM)
else()
  return()
endif()

set(CPACK_PACKAGE_NAME clefdex)
set(CPACK_PACKAGE_VENDOR "The clefdex authors")
set(CPACK_PACKAGE_CONTACT "${CLEFDEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "\
clefdex lists the Finale binary scores (.mus files) of a folder, one line per
score, built from a template: file name, title, composer, copyright,
description and the initials of whoever created and last edited it. It reads
only the first 1024 bytes of each file and never changes a score.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME "clefdex-${PROJECT_VERSION}-${CLEFDEX_PACKAGE_SYSTEM}")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

configure_file(packaging/cpack_generator.cmake.in
               ${CLEFDEX_PACKAGING_DIR}/cpack_generator.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CLEFDEX_PACKAGING_DIR}/cpack_generator.cmake)
include(CPack)
