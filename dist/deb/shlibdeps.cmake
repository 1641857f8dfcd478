# Read by cpack when it makes the Debian package (CPACK_PROJECT_CONFIG_FILE): the dependencies of
# the program (Depends) and of the window's module (Recommends), found by dpkg-shlibdeps from the
# built files. ZEMLO_PROGRAM and ZEMLO_WINDOW_MODULE name them; dpkg-shlibdeps works in a
# scratch folder named after ZEMLO_SHLIBDEPS_DIR.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# The packages dpkg-shlibdeps finds for file, as a list of "name (>= version)" entries.
function(zemlo_shlibdeps file out)
  string(RANDOM LENGTH 8 tag)  # two packagings at once each have their own folder
  set(work "${ZEMLO_SHLIBDEPS_DIR}-${tag}")
  file(MAKE_DIRECTORY "${work}/debian")
  # dpkg-shlibdeps wants a control file to read the package's own name from.
  file(WRITE "${work}/debian/control" "Source: zemlo\n\nPackage: zemlo\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O "${file}" WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps ${file} failed (install dpkg-dev):\n${errors}")
  endif()
  file(REMOVE_RECURSE "${work}")
  string(REGEX REPLACE "^shlibs:Depends=" "" output "${output}")
  string(STRIP "${output}" output)
  string(REPLACE ", " ";" output "${output}")
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

zemlo_shlibdeps("${ZEMLO_PROGRAM}" _zemlo_depends)
zemlo_shlibdeps("${ZEMLO_WINDOW_MODULE}" _zemlo_module_depends)
# The module's entries that Depends already has (the C and C++ runtime) are left out.
set(_zemlo_depends_names "")
foreach(entry IN LISTS _zemlo_depends)
  string(REGEX REPLACE " .*" "" name "${entry}")
  list(APPEND _zemlo_depends_names "${name}")
endforeach()
# libsmbclient (share paths) and libsecret (passwords kept in the system keyring) are loaded with
# dlopen only when needed, so no tool finds them from the files.
set(_zemlo_recommends "")
foreach(entry IN LISTS _zemlo_module_depends)
  string(REGEX REPLACE " .*" "" name "${entry}")
  if(NOT name IN_LIST _zemlo_depends_names)
    list(APPEND _zemlo_recommends "${entry}")
  endif()
endforeach()
list(APPEND _zemlo_recommends libsmbclient libsecret-1-0)
# The window takes its style, fonts, colours and file dialogs from GTK-based desktops through
# Qt's GTK platform theme (KDE's colours Qt reads by itself).
list(APPEND _zemlo_recommends qt6-gtk-platformtheme)
list(JOIN _zemlo_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN _zemlo_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
