# Per-target settings shared by every library, test, bench and fuzz target.
# -Wnull-dereference is left out: at -O2 it fires inside Boost.URL's
# templates (inlined through libstdc++'s tuple), which we cannot change.
function(zunaro_configurar_alvo alvo)
  if(MSVC)
    target_compile_options(${alvo} PRIVATE /W4 /utf-8)
  else()
    target_compile_options(${alvo} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wcast-align
                                           -Wimplicit-fallthrough)
    if(ZUNARO_WERROR)
      target_compile_options(${alvo} PRIVATE -Werror)
    endif()
    # GCC 12 at -O3 (the windows preset's Release) warns that libstdc++'s own
    # std::string concatenation copies overlapping memory (GCC PR 105651, a
    # false positive fixed in GCC 13).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${alvo} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()

# zunaro_biblioteca(nome FONTES a.cpp b.cpp DEPENDE outra Boost::headers ...)
# One static library per package folder. The include root is internal/, so
# code says #include "config/config.hpp".
# While several people work in one tree, a package can be half-written. With
# ZUNARO_TOLERANTE=ON (never in CI) a target whose sources are missing is
# skipped with a warning instead of failing the whole configure.
function(zunaro_fontes_presentes saida)
  set(${saida} TRUE PARENT_SCOPE)
  if(NOT ZUNARO_TOLERANTE)
    return()
  endif()
  foreach(f IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    if(NOT EXISTS ${f})
      message(WARNING "ignorando alvo em ${CMAKE_CURRENT_SOURCE_DIR}: falta ${f}")
      set(${saida} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(zunaro_biblioteca nome)
  cmake_parse_arguments(ARG "" "" "FONTES;DEPENDE;PRIVADO" ${ARGN})
  zunaro_fontes_presentes(ok ${ARG_FONTES})
  if(NOT ok)
    return()
  endif()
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
  # g++ 12 warns that ThreadSanitizer does not model the standalone fence in
  # Asio's fenced block; the strands around it are what TSan checks, and with
  # warnings as errors the server library would not build at all.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
