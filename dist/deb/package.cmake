# The Debian package (make deb): build/zemlo_<version>_amd64.deb, made by CPack's DEB generator
# from the same install rules as "cmake --install", under /usr.
#
# Dependencies: the program's own libraries (dpkg-shlibdeps on bin/ZemloGUI) are Depends. The
# window's module and its Qt libraries are loaded only when the program starts without arguments,
# and libsmbclient only for a share path, so both are Recommends (dpkg-shlibdeps on the module,
# plus libsmbclient): apt installs them by default for a desktop, and a server that runs profiles
# from timers can leave them out (--no-install-recommends) and still has the whole command line.
# dpkg-shlibdeps runs when the package is made (deb_shlibdeps.cmake), as the binaries exist only
# then.
set(CPACK_GENERATOR DEB)
# cpack installs without building every target first (tests, benchmarks): "make deb" builds what
# the package holds itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME zemlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zemlo developers")
set(CPACK_PACKAGE_CONTACT "Zemlo developers <zemlo@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install rules write the installed program's path into the systemd service; with DESTDIR
# the prefix they see is /usr, not CPack's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zemlo.example.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-way folder compare and synchronize tool")
# The long description; CPack puts the summary before it and indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zemlo compares two folder trees, a source and a destination, and makes the
destination follow the source: it copies new and updated files with several
worker threads (optionally verified by MD5) and purges files the source no
longer has, at once or after a holding period.
.
The program runs saved profiles from the command line, from cron or from the
systemd user timer it ships, with exit codes and a metrics file for
monitoring; started without arguments it opens its desktop window.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)  # computed per file in deb_shlibdeps.cmake
# The program's files and, from the component "deb", the files only the package has; the
# uncompressed manual page (component "man") is left to "cmake --install".
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Zemlo;Unspecified;/"
                                 "${PROJECT_BINARY_DIR};Zemlo;deb;/")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/deb_shlibdeps.cmake)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/deb_shlibdeps.cmake
     CONTENT "set(ZEMLO_PROGRAM \"$<TARGET_FILE:ZemloGUI>\")
set(ZEMLO_WINDOW_MODULE \"$<TARGET_FILE:zemlo_window>\")
set(ZEMLO_SHLIBDEPS_DIR \"${PROJECT_BINARY_DIR}/deb/shlibdeps\")
include(\"${CMAKE_CURRENT_LIST_DIR}/shlibdeps.cmake\")
")

# The copyright file and the changelog Debian asks for, below /usr/share/doc/zemlo, and the
# manual page; the changelog and the page compressed with gzip -9n, as policy wants them.
set(ZEMLO_DEB_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
set(_zemlo_page ${PROJECT_SOURCE_DIR}/dist/man/ZemloGUI.1)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/deb/changelog.gz ${PROJECT_BINARY_DIR}/deb/ZemloGUI.1.gz
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/deb/changelog > ${PROJECT_BINARY_DIR}/deb/changelog.gz
  COMMAND gzip -9nc ${_zemlo_page} > ${PROJECT_BINARY_DIR}/deb/ZemloGUI.1.gz
  DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog ${_zemlo_page})
add_custom_target(zemlo_deb_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog.gz
                                             ${PROJECT_BINARY_DIR}/deb/ZemloGUI.1.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zemlo COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/deb/ZemloGUI.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT deb EXCLUDE_FROM_ALL)
include(CPack)
