# Run at install time: the link libquillmark.so in <prefix>/lib to the library in Regina's add-on
# directory (QUILLMARK_ADDON_DIR). ooRexx loads a package as lib<name>.so through ld.so, then
# from /usr/lib, and never looks in Regina's add-on directory; a link in /usr/lib is found by
# both ways with no environment variable and no ldconfig. Relative, as Debian wants a link
# within /usr.
set(link_dir "${CMAKE_INSTALL_PREFIX}/lib")
get_filename_component(link_dir "${link_dir}" ABSOLUTE)
get_filename_component(addon_dir "${QUILLMARK_ADDON_DIR}" ABSOLUTE)
if(link_dir STREQUAL addon_dir)
  return() # the library itself is there
endif()
file(RELATIVE_PATH target "${link_dir}" "${addon_dir}/libquillmark.so")
set(link "$ENV{DESTDIR}${link_dir}/libquillmark.so")
message(STATUS "Installing: ${link} -> ${target}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${link_dir}")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link_dir}/libquillmark.so")
