# The Windows resources of the show's programs (tools/windows/program.rc.in): the icon,
# VERSIONINFO from the project's version, and the manifest, compiled by MinGW's windres.
enable_language(RC)

# The icon both programs carry: the project's own, drawn by tools/assets' generator (run
# under the build's emulator, Wine) into the build tree.
set(QB_RC_ICON ${PROJECT_BINARY_DIR}/tools/assets/icons/quillonbrasket.ico)

# Gives target the resources of the program name (its file name without .exe), described
# to the user as description.
function(qb_windows_resources target name description)
  set(QB_RC_NAME ${name})
  set(QB_RC_DESCRIPTION ${description})
  set(QB_RC_MANIFEST ${PROJECT_SOURCE_DIR}/tools/windows/program.manifest)
  # Four numbers for the binary version: 1.0 is 1,0,0,0.
  string(REPLACE "." ";" parts "${PROJECT_VERSION}.0.0.0")
  list(SUBLIST parts 0 4 parts)
  string(REPLACE ";" "," QB_RC_VERSION_COMMAS "${parts}")
  set(QB_RC_ICON_LINE "// The program's icon, the first, so Explorer shows it.\n1 ICON \"${QB_RC_ICON}\"")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/tools/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the manifest and the icon: a change to either rebuilds the resources.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QB_RC_MANIFEST};${QB_RC_ICON}")
  add_dependencies(${target} icons)
endfunction()
