# The packages, made by CPack: `cmake --build BUILD --target package` in a
# Release build folder.
#   Linux:   clefdex_VERSION_ARCH.deb and clefdex-VERSION-linux-PROCESSOR.tar.gz
#   Windows: clefdex-VERSION-win32.zip
# Each package takes its files from install components of its own (see
# packaging/cpack_generator.cmake.in), and its programs are linked as it
# needs them, whatever CLEFDEX_LINK says; `cmake --install` installs only
# the program and its manual page.

set(CLEFDEX_MAINTAINER "The clefdex authors <clefdex@users.noreply.github.com>"
    CACHE STRING "Maintainer named in the .deb")

# Directories made by an install are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CLEFDEX_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)

# Builds `targets` when an install of `component` needs them, before the
# component's files are installed: a package's own programs and files are
# left out of a plain build and made for the package alone. The build runs
# as a build tool of its own, not as a part of the one that runs CPack.
function(clefdex_build_for_install component)
  string(REPLACE ";" " " targets "${ARGN}")
  install(CODE "
    execute_process(
      COMMAND \"${CMAKE_COMMAND}\" -E env --unset=MAKEFLAGS --unset=MFLAGS
              --unset=MAKELEVEL
              \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\"
              --config \"\${CMAKE_INSTALL_CONFIG_NAME}\" --target ${targets}
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"cannot build ${targets} for the ${component} package\")
    endif()"
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# clefdex linked as `link` for the package that installs `component`, in a
# folder of its own, and built only for it.
function(clefdex_package_program target link component)
  add_executable(${target} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/app/main.cpp)
  target_link_libraries(${target} PRIVATE clefdex_core clefdex_warnings)
  clefdex_link(${target} ${link})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME clefdex
    RUNTIME_OUTPUT_DIRECTORY ${CLEFDEX_PACKAGING_DIR}/${component})
  clefdex_build_for_install(${component} ${target})
endfunction()

# Debian's name of the architecture CMAKE_SYSTEM_PROCESSOR names.
function(clefdex_debian_architecture result)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(processor MATCHES "^(x86_64|amd64|x64)$")
    set(architecture amd64)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(architecture arm64)
  elseif(processor MATCHES "^(i[3-6]86|x86)$")
    set(architecture i386)
  elseif(processor MATCHES "^arm")
    set(architecture armhf)
  elseif(processor MATCHES "^(ppc64le|powerpc64le)$")
    set(architecture ppc64el)
  elseif(processor MATCHES "^(riscv64|s390x|mips64el|loong64)$")
    set(architecture ${processor})
  else()
    message(FATAL_ERROR "No Debian architecture known for the processor "
                        "'${CMAKE_SYSTEM_PROCESSOR}': set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
  endif()
  set(${result} ${architecture} PARENT_SCOPE)
endfunction()

if(WIN32)
  # The zip: the program, README.txt (a short guide for Windows), README.md
  # (the full documentation) and LICENSE.txt, as Windows text.
  foreach(text packaging/README-windows.txt:README.txt README.md:README.md
               LICENSE:LICENSE.txt)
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
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CLEFDEX_CHECKED)
  # The tarball: the program linked static, the manual page, a short README
  # of its own, the full README.md among the documents, and LICENSE.
  clefdex_package_program(clefdex_archive static archive)
  install(TARGETS clefdex_archive RUNTIME DESTINATION bin
          COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${CLEFDEX_MAN_PAGE} DESTINATION share/man/man1
          COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES packaging/README-linux.txt DESTINATION . RENAME README
          COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES README.md DESTINATION share/doc/clefdex
          COMPONENT archive EXCLUDE_FROM_ALL)

  # The .deb: a program linked against the system's C library, so that its
  # updates reach clefdex, with the C++ run-time static; its manual page and
  # changelog compressed as Debian wants them, and the copyright file.
  clefdex_package_program(clefdex_deb runtime deb)
  target_link_options(clefdex_deb PRIVATE -Wl,-z,relro,-z,now)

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
  add_custom_target(clefdex_deb_files DEPENDS ${CLEFDEX_COMPRESSED})
  clefdex_build_for_install(deb clefdex_deb_files)
  install(TARGETS clefdex_deb RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${CLEFDEX_PACKAGING_DIR}/clefdex.1.gz
          DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${CLEFDEX_PACKAGING_DIR}/changelog.gz packaging/copyright
          DESTINATION share/doc/clefdex COMPONENT deb EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" CLEFDEX_PACKAGE_SYSTEM)
  # The .deb is for the machine the build is for: dpkg names the build
  # host's architecture, the right one only when the build is native.
  if(CMAKE_CROSSCOMPILING)
    clefdex_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  endif()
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
