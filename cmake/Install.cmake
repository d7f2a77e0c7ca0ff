# What `cmake --install` puts where, and the Debian package made from it.
# Nothing installed refers to the build tree: the images and language packs
# are compiled into the program.
include(GNUInstallDirs)

set(ZIDA_APP_ID "example.quillmarsh.Zida")
set(pkg "${PROJECT_SOURCE_DIR}/packaging")

# Manual pages and the changelog are installed compressed, as Debian wants them.
set(gz_files)
foreach(source man/zida-cli.1 man/zida.1 man/zida-pkexec.1 changelog)
  set(out "${CMAKE_BINARY_DIR}/packaging/${source}.gz")
  add_custom_command(OUTPUT "${out}" COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging/man"
                     COMMAND gzip -9n -c "${pkg}/${source}" > "${out}" DEPENDS "${pkg}/${source}" VERBATIM)
  list(APPEND gz_files "${out}")
endforeach()
add_custom_target(zida_packaging_files ALL DEPENDS ${gz_files})
set(man "${CMAKE_BINARY_DIR}/packaging/man")

install(TARGETS zida-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${man}/zida-cli.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${pkg}/zida-cli.bash-completion" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zida-cli)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET zida)
  install(TARGETS zida RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The polkit action names the program by its installed path, known only
  # when installing (cmake --install --prefix, or the package's /usr).
  install(CODE "
    set(ZIDA_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${pkg}/${ZIDA_APP_ID}.policy\" \"${CMAKE_BINARY_DIR}/packaging/${ZIDA_APP_ID}.policy\" @ONLY)
  ")
  install(PROGRAMS "${pkg}/zida-pkexec" DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${CMAKE_BINARY_DIR}/packaging/${ZIDA_APP_ID}.policy"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
  install(FILES "${pkg}/${ZIDA_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES "${pkg}/${ZIDA_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES "${man}/zida.1.gz" "${man}/zida-pkexec.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${pkg}/icons/zida.svg" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${ZIDA_APP_ID}.svg)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES "${pkg}/icons/zida-${size}.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${ZIDA_APP_ID}.png)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME "zida")
set(CPACK_PACKAGE_VENDOR "Quillmarsh")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Recover files from formatted, damaged or repartitioned disks")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Zida reads a whole disk, partition or disk image once and finds the NTFS,\n FAT and exFAT volumes on it, lost or existing, with their folders, and\n about ninety file types by their signatures. The desktop program zida and\n the terminal tool zida-cli save the chosen files to another drive.")
set(CPACK_PACKAGE_CONTACT "Quillmarsh support <support@quillmarsh.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as plugins, so shlibdeps cannot see them: the X11/Wayland platform
# plugins and the SVG image plugin for the icons.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec | policykit-1, qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${pkg}/debian/postinst;${pkg}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
