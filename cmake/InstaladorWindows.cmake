# The per-user Windows installer: an MSI made by wixl (msitools) from the
# agent's executable and icon, empacotamento/windows/ZunaroPontoAgente.wxs.
# Built with the rest (target `instalador`) when wixl is present; the version
# is the project's.
find_program(ZUNARO_WIXL wixl)
if(NOT ZUNARO_WIXL)
  message(WARNING "instalador do Windows desligado: falta o wixl (pacote wixl)")
  return()
endif()

set(ZUNARO_INSTALADOR ${PROJECT_BINARY_DIR}/ZunaroPontoAgente-${PROJECT_VERSION}.msi)
set(zunaro_wxs ${PROJECT_SOURCE_DIR}/empacotamento/windows/ZunaroPontoAgente.wxs)
# wixl looks sources up below its working folder only: relative paths.
add_custom_command(
  OUTPUT ${ZUNARO_INSTALADOR}
  COMMAND ${ZUNARO_WIXL} --arch x64 -D Versao=${PROJECT_VERSION}
          -D Executavel=$<TARGET_FILE_NAME:zunaro-ponto-agente> -D Icone=recursos/aplicacao.ico
          -o ${ZUNARO_INSTALADOR} ${zunaro_wxs}
  DEPENDS zunaro-ponto-agente ${zunaro_wxs} ${PROJECT_BINARY_DIR}/recursos/aplicacao.ico
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Gerando o instalador por usuário (MSI)")
add_custom_target(instalador ALL DEPENDS ${ZUNARO_INSTALADOR})
