# Packages a user installs instead of building: a Debian package from a Linux build
# (`cpack -G DEB`: both programs, the window's desktop entry and icon, the README;
# dependencies found by dpkg-shlibdeps) and a zip of the Windows command line from the
# windows preset (`cpack -G ZIP`: zn417.exe and the window zn417-download-tool.exe, both
# statically linked, with tool.ico beside them, the README and the station's own
# README-Windows.txt: the database, the ODBC driver a server needs, the user's rights).
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
                ${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "zn417-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  include(GNUInstallDirs)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(TARGET zn417-download-tool)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/zn417-download-tool.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/zn417-download-tool.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
endif()
set(CPACK_PACKAGE_NAME zn417)
set(CPACK_PACKAGE_VENDOR "ZN417 download tool team")
set(CPACK_PACKAGE_CONTACT "ZN417 download tool team <zn417@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Burns firmware into ZN417 chips over up to eight serial ports; command line and window")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
