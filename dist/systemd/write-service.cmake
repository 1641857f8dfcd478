# Writes the systemd service OUTPUT from TEMPLATE, its ExecStart naming BINDIR/ZemloGUI.
# Used when the build is configured (cmake -P) and when the units are installed (include).
# The path is quoted and escaped for a unit file, so that a prefix with a blank, "%", "$", a
# quote or a backslash still names the right file.
if(NOT TEMPLATE OR NOT OUTPUT OR NOT BINDIR)
  message(FATAL_ERROR "write-service.cmake needs TEMPLATE, OUTPUT and BINDIR")
endif()
set(_exe "${BINDIR}/ZemloGUI")
string(REPLACE "\\" "\\\\" _exe "${_exe}")
string(REPLACE "\"" "\\\"" _exe "${_exe}")
string(REPLACE "%" "%%" _exe "${_exe}")
string(REPLACE "$" "$$" _exe "${_exe}")
set(ZEMLO_UNIT_EXE "\"${_exe}\"")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
