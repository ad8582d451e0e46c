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
# The client the launcher becomes; src/launcher/Launcher.h names the same place.
install(TARGETS orvanel_client RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/orvanel)
if(TARGET orvanel-service)
  install(TARGETS orvanel-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Read-only data: the client finds it in ../share/orvanel/ from its executable. The shipped
# server.txt is the seed of each user's own list. The build folder's "portable" marker is not
# installed: an installed copy keeps its files per user.
file(GLOB _shipped CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/files/* ${CMAKE_SOURCE_DIR}/data/defaults/*)
install(FILES ${_shipped} DESTINATION ${_datadir})

install(FILES ${_desktop}/orvanel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/package-files/orvanel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME com.example.orvanel.metainfo.xml)
# A local mirror for the shipped server.txt, for each user to enable (not started by the package).
install(FILES ${_desktop}/orvanel-mirror.service DESTINATION lib/systemd/user)
# The launcher is static on purpose (see src/launcher); lintian is told so.
install(FILES ${_desktop}/orvanel.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME orvanel)
foreach(_size 48 128)
  install(FILES ${_desktop}/orvanel-${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME orvanel.png)
endforeach()
install(FILES ${_desktop}/orvanel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The release named by the changelog's latest entry dates the manual pages and the metainfo, so
# a new entry is the only place a release date is written.
set(_changelog ${_desktop}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
file(READ ${_changelog} _changelog_text)
if(NOT _changelog_text MATCHES "^orvanel \\(([^)]+)\\)")
  message(FATAL_ERROR "${_changelog}: the first line is not 'orvanel (VERSION) ...'")
endif()
set(ORVANEL_RELEASE_VERSION ${CMAKE_MATCH_1})
if(NOT ORVANEL_RELEASE_VERSION VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${_changelog}: the latest entry is ${ORVANEL_RELEASE_VERSION}, "
    "the project ${PROJECT_VERSION}")
endif()
if(NOT _changelog_text MATCHES
   "\n -- [^\n]+>  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${_changelog}: the latest entry has no ' -- NAME <MAIL>  DATE' line "
    "with a date like 'Tue, 15 Dec 2026'")
endif()
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _months ${CMAKE_MATCH_2} _month)
if(_month LESS 0)
  message(FATAL_ERROR "${_changelog}: '${CMAKE_MATCH_2}' is not a month")
endif()
math(EXPR _month "${_month} + 1" OUTPUT_FORMAT DECIMAL)
if(_month LESS 10)
  set(_month 0${_month})
endif()
set(ORVANEL_RELEASE_DATE ${CMAKE_MATCH_3}-${_month}-${CMAKE_MATCH_1})

set(_gz_dir ${CMAKE_BINARY_DIR}/package-files)
foreach(_file orvanel.1 orvanel-service.1 orvanel.metainfo.xml)
  configure_file(${_desktop}/${_file}.in ${_gz_dir}/${_file} @ONLY)
endforeach()

# Manual pages and the changelog are compressed as Debian expects (-9, no name or time stamp,
# so the bytes do not change from build to build).
set(_gz_outputs)
foreach(_page ${_gz_dir}/orvanel.1 ${_gz_dir}/orvanel-service.1 ${_changelog})
  get_filename_component(_name ${_page} NAME)
  add_custom_command(OUTPUT ${_gz_dir}/${_name}.gz
    COMMAND gzip -9n -c ${_page} > ${_gz_dir}/${_name}.gz
    DEPENDS ${_page} VERBATIM)
  list(APPEND _gz_outputs ${_gz_dir}/${_name}.gz)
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
