# Installation (cmake --install) and the Debian package (make package, through CPack).
#
# The install puts the launcher in bin/, its desktop entry (the application menu's entry and the handler
# of pimsey:// links) in share/applications/, its icon in each size into the hicolor theme and its manual
# page in share/man/man1/. The desktop entry names the executable by its installed path, taken when the
# install runs, so it follows the prefix of `cmake --install --prefix` and of the package alike.
include(GNUInstallDirs)

set(ORVELLO_APP_ID "com.orvello.installer")
set(ORVELLO_LINUX_ASSETS "${PROJECT_SOURCE_DIR}/assets/linux")
set(ORVELLO_ICONS "${PROJECT_SOURCE_DIR}/assets/icons")

install(TARGETS orvello-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(CODE "
  set(ORVELLO_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvello-launcher\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${ORVELLO_APP_ID}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${ORVELLO_LINUX_ASSETS}/${ORVELLO_APP_ID}.desktop.in\" \"\${entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")

foreach(icon "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:128x128@2")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 theme_dir)
  install(FILES "${ORVELLO_ICONS}/${file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${theme_dir}/apps"
          RENAME "${ORVELLO_APP_ID}.png")
endforeach()

configure_file("${ORVELLO_LINUX_ASSETS}/orvello-launcher.1.in" "${CMAKE_BINARY_DIR}/man/orvello-launcher.1" @ONLY)
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/man/orvello-launcher.1.gz"
  COMMAND gzip -9 -n -f -k "${CMAKE_BINARY_DIR}/man/orvello-launcher.1"
  DEPENDS "${CMAKE_BINARY_DIR}/man/orvello-launcher.1"
  VERBATIM)
add_custom_target(orvello_man ALL DEPENDS "${CMAKE_BINARY_DIR}/man/orvello-launcher.1.gz")
install(FILES "${CMAKE_BINARY_DIR}/man/orvello-launcher.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvello-launcher")
set(CPACK_PACKAGE_VENDOR "Orvello")
set(CPACK_PACKAGE_CONTACT "Orvello <support@orvello.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer and launcher of the Orvello agent")
set(CPACK_PACKAGE_DESCRIPTION "Installs the Orvello agent on this computer with the maker's install script, \
starts its local server, opens its dashboard in the browser and handles pimsey:// links.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVELLO_WEB_BASE}")
# The libraries come from the binary itself; the programs it runs are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bash, curl, xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
