# Installed layout and the Debian package (cpack -G DEB). The package only
# installs the agent; starting it with the session is the user's choice, made
# through the agent's own menu (no system-wide autostart entry).
include(GNUInstallDirs)

set(zunaro_empacotamento ${PROJECT_SOURCE_DIR}/empacotamento)
set(zunaro_icones ${PROJECT_SOURCE_DIR}/assets/icones)

install(FILES ${zunaro_empacotamento}/zunaro-ponto-agente.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(t 16 22 24 32 48 64 128 256)
  install(FILES ${zunaro_icones}/png/aplicacao-${t}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${t}x${t}/apps
          RENAME zunaro-ponto-agente.png)
endforeach()
install(FILES ${zunaro_icones}/aplicacao.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME zunaro-ponto-agente.svg)

# Debian wants the changelog compressed with gzip -9n (no name, no time
# stamp, so the package is reproducible) and the copyright file as is.
set(zunaro_changelog_gz ${PROJECT_BINARY_DIR}/empacotamento/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/empacotamento)
execute_process(COMMAND gzip -9nc ${zunaro_empacotamento}/changelog
                OUTPUT_FILE ${zunaro_changelog_gz} RESULT_VARIABLE zunaro_gzip)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zunaro_empacotamento}/changelog)
if(NOT zunaro_gzip EQUAL 0)
  message(FATAL_ERROR "gzip falhou ao comprimir o changelog")
endif()
install(FILES ${zunaro_empacotamento}/copyright ${zunaro_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zunaro-ponto-agente)

# The manual page, compressed the same way.
set(zunaro_manual_gz ${PROJECT_BINARY_DIR}/empacotamento/zunaro-ponto-agente.1.gz)
execute_process(COMMAND gzip -9nc ${zunaro_empacotamento}/zunaro-ponto-agente.1
                OUTPUT_FILE ${zunaro_manual_gz} RESULT_VARIABLE zunaro_gzip)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${zunaro_empacotamento}/zunaro-ponto-agente.1)
if(NOT zunaro_gzip EQUAL 0)
  message(FATAL_ERROR "gzip falhou ao comprimir o manual")
endif()
install(FILES ${zunaro_manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zunaro-ponto-agente)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Morvedi)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "agente local do terminal de ponto Zunaro")
set(CPACK_PACKAGE_DESCRIPTION
    "Mantém o terminal de ponto (REP-P) funcionando quando a internet cair:\n\
guarda as marcações numa fila local e as sincroniza assim que a conexão\n\
volta. Oferece à página do terminal a captura de digitais e fica na área\n\
de notificação.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morvedi <suporte@morvedi.com.br>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop module (tray/) and the window helper go to the private folder
# (libexec); their libraries come in through the shared-library scan like the
# executable's.
# xdg-open opens the browser and the file manager; the web engine is loaded
# by the window helper at run time, and without it the agent says so.
# libcurl and libsecret are loaded on first use (internal/tardio), so the
# package names them itself: the shared-library scan no longer sees them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libcurl4, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libwebkit2gtk-4.1-0")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
