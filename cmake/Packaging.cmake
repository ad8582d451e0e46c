# Installation into a Debian layout and the .deb built from it by CPack.
# scripts/package builds build/orvanel_<version>_amd64.deb; "cmake --install build --prefix DIR"
# installs the same files.
include(GNUInstallDirs)
# Installing (and so packaging) builds nothing by itself: scripts/package builds the programs it
# ships, and the test suite does not wait for every benchmark before it can make a package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_desktop ${CMAKE_SOURCE_DIR}/data/desktop)
set(_datadir ${CMAKE_INSTALL_DATADIR}/orvanel)

install(TARGETS orvanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvanel-service)
  install(TARGETS orvanel-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Read-only data: the client finds it in ../share/orvanel/ from its executable. The shipped
# server.txt is the seed of each user's own list. The build folder's "portable" marker is not
# installed: an installed copy keeps its files per user.
file(GLOB _shipped CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/files/* ${CMAKE_SOURCE_DIR}/data/defaults/*)
install(FILES ${_shipped} DESTINATION ${_datadir})

install(FILES ${_desktop}/orvanel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_desktop}/orvanel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  RENAME com.example.orvanel.metainfo.xml)
foreach(_size 48 128)
  install(FILES ${_desktop}/orvanel-${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME orvanel.png)
endforeach()
install(FILES ${_desktop}/orvanel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages and the changelog are compressed as Debian expects (-9, no name or time stamp,
# so the bytes do not change from build to build).
set(_gz_dir ${CMAKE_BINARY_DIR}/package-files)
set(_gz_outputs)
foreach(_page orvanel.1 orvanel-service.1 changelog)
  add_custom_command(OUTPUT ${_gz_dir}/${_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gz_dir}
    COMMAND gzip -9n -c ${_desktop}/${_page} > ${_gz_dir}/${_page}.gz
    DEPENDS ${_desktop}/${_page} VERBATIM)
  list(APPEND _gz_outputs ${_gz_dir}/${_page}.gz)
endforeach()
add_custom_target(orvanel_package_files ALL DEPENDS ${_gz_outputs})
install(FILES ${_gz_dir}/orvanel.1.gz ${_gz_dir}/orvanel-service.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's name, not the project's: Debian looks in /usr/share/doc/<package>.
install(FILES ${_desktop}/copyright ${_gz_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvanel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvanel)
set(CPACK_PACKAGE_CONTACT "Orvanel Support <support@orvanel.example.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvanel Support <support@orvanel.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "foreign-exchange trading signals on the desktop")
set(CPACK_PACKAGE_DESCRIPTION
  "Orvanel asks a signal service every 15 seconds for the current trading
signal of each currency pair, shows the chosen pair as a panel of lamps
with a trend arrow and a tray icon, prompts with alarm lines, sounds and
desktop notifications when a position should move a step, and hands the
signals to a MetaTrader 4 terminal.
.
The package also holds orvanel-service, a reference signal service.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvanel.example.com/")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: Qt loads the platform plugins (xcb, wayland) and the SQLite
# driver of the history store at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
