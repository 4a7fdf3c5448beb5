# Installation layout and the Debian package (`make package`, or `cpack -G DEB`
# in the build folder): the executable, the menu entry, the icon in every size
# of the hicolor theme and the AppStream metadata.
include(GNUInstallDirs)

set(QH_APP_ID net.corvale.quillhaven)
set(QH_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS quillhaven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QH_PACKAGING_DIR}/${QH_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QH_PACKAGING_DIR}/${QH_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon is drawn once as SVG and rendered to PNGs at build time.
find_program(QH_RSVG_CONVERT rsvg-convert)
if(QH_RSVG_CONVERT)
  set(QH_ICON_STAMP ${CMAKE_BINARY_DIR}/icons/rendered.stamp)
  add_custom_command(
    OUTPUT ${QH_ICON_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/icons/hicolor
    COMMAND ${QH_PACKAGING_DIR}/render-icons.sh ${QH_PACKAGING_DIR}/${QH_APP_ID}.svg ${CMAKE_BINARY_DIR}/icons
    COMMAND ${CMAKE_COMMAND} -E touch ${QH_ICON_STAMP}
    DEPENDS ${QH_PACKAGING_DIR}/${QH_APP_ID}.svg ${QH_PACKAGING_DIR}/render-icons.sh
    COMMENT "Rendering the application icon")
  add_custom_target(icons ALL DEPENDS ${QH_ICON_STAMP})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
else()
  message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): the package will have no icons")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillhaven)
set(CPACK_PACKAGE_VENDOR corvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A better client for Synology Note Station")
# One text: a list of several would be joined with semicolons.
set(CPACK_PACKAGE_DESCRIPTION "Quillhaven reads, writes, organises and shares the notes of Synology Note Station.
It starts at once from an encrypted copy of each account, keeps working
without a network, never loses an edit and never overwrites a change made
elsewhere. Notes can also be kept on this computer alone, without any server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "corvale <quillhaven@corvale.net>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quillhaven.app/)
# The libraries the executable links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Secrets go to the Secret Service; GNOME Keyring is the usual one.
# A dictionary for the spell checker; any hunspell-* package serves.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, hunspell-en-us | hunspell-dictionary")
include(CPack)
