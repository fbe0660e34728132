# Per-target settings shared by every library, test, bench and fuzz target.
function(zunaro_configurar_alvo alvo)
  if(MSVC)
    target_compile_options(${alvo} PRIVATE /W4 /utf-8)
  else()
    target_compile_options(${alvo} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wcast-align
                                           -Wnull-dereference -Wimplicit-fallthrough)
    if(ZUNARO_WERROR)
      target_compile_options(${alvo} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# zunaro_biblioteca(nome FONTES a.cpp b.cpp DEPENDE outra Boost::headers ...)
# One static library per package folder. The include root is internal/, so
# code says #include "config/config.hpp".
function(zunaro_biblioteca nome)
  cmake_parse_arguments(ARG "" "" "FONTES;DEPENDE;PRIVADO" ${ARGN})
  add_library(${nome} STATIC ${ARG_FONTES})
  add_library(zunaro::${nome} ALIAS ${nome})
  target_include_directories(${nome} PUBLIC ${PROJECT_SOURCE_DIR}/internal)
  target_link_libraries(${nome} PUBLIC ${ARG_DEPENDE} PRIVATE ${ARG_PRIVADO})
  zunaro_configurar_alvo(${nome})
endfunction()

# Sanitizers apply to everything we compile, so they are set globally.
if(ZUNARO_SANITIZERS)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZUNARO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
