# The Windows executable's resources (recursos/windows): the application
# icon, made at build time from the committed PNGs by
# assets/icones/gerar_ico.py, the manifest and the version block, compiled by
# windres through CMake's RC language.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(zunaro_recursos_windows alvo)
  set(saida ${PROJECT_BINARY_DIR}/recursos)
  set(pngs)
  foreach(t 16 24 32 48 64 128 256)
    list(APPEND pngs ${PROJECT_SOURCE_DIR}/assets/icones/png/aplicacao-${t}.png)
  endforeach()
  set(ZUNARO_ICONE_APLICACAO ${saida}/aplicacao.ico)
  set(gerador ${PROJECT_SOURCE_DIR}/assets/icones/gerar_ico.py)
  add_custom_command(
    OUTPUT ${ZUNARO_ICONE_APLICACAO}
    COMMAND Python3::Interpreter ${gerador} ${ZUNARO_ICONE_APLICACAO} ${pngs}
    DEPENDS ${gerador} ${pngs}
    COMMENT "Gerando o ícone do executável")
  add_custom_target(${alvo}_icone DEPENDS ${ZUNARO_ICONE_APLICACAO})

  set(ZUNARO_MANIFESTO ${PROJECT_SOURCE_DIR}/recursos/windows/agente.manifest)
  set(ZUNARO_VERSAO_PONTOS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(ZUNARO_VERSAO_VIRGULAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${saida}/agente.rc)
  configure_file(${PROJECT_SOURCE_DIR}/recursos/windows/agente.rc.in ${rc} @ONLY)
  # windres's inputs are not scanned for what they pull in.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
                                               "${ZUNARO_ICONE_APLICACAO};${ZUNARO_MANIFESTO}")
  # A library of its own: the target's C++ warning options mean nothing to
  # windres.
  add_library(${alvo}_recursos OBJECT ${rc})
  add_dependencies(${alvo}_recursos ${alvo}_icone)
  target_link_libraries(${alvo} PRIVATE ${alvo}_recursos)
endfunction()
