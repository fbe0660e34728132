# cmake -DPASTA=<folder of PNGs> -DSAIDA=<file.cpp> -P embutir_icones.cmake
# Turns every <name>-<size>.png into a byte array of the agent, so the icons
# travel inside the executable and need no files at run time.
file(GLOB imagens ${PASTA}/*.png)
list(SORT imagens)
set(arrays "")
set(tabela "")
set(n 0)
foreach(img IN LISTS imagens)
  get_filename_component(base ${img} NAME_WE)
  if(NOT base MATCHES "^([a-z]+)-([0-9]+)$")
    message(FATAL_ERROR "nome de ícone inesperado: ${img}")
  endif()
  set(nome ${CMAKE_MATCH_1})
  set(tamanho ${CMAKE_MATCH_2})
  file(READ ${img} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(REPLACE "-" "_" id ${base})
  string(APPEND arrays "const unsigned char ${id}[] = {\n${bytes}};\n")
  string(APPEND tabela "    {\"${nome}\", ${tamanho}, ${id}, sizeof ${id}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${SAIDA}.tmp
"// Generated from assets/icones/png by embutir_icones.cmake; do not edit.
#include \"winui/icones_dados.hpp\"

namespace zunaro::winui::dados {
namespace {
${arrays}}  // namespace

const ImagemEmbutida kImagens[] = {
${tabela}};
const std::size_t kNumImagens = ${n};

}  // namespace zunaro::winui::dados
")
file(COPY_FILE ${SAIDA}.tmp ${SAIDA} ONLY_IF_DIFFERENT)
file(REMOVE ${SAIDA}.tmp)
