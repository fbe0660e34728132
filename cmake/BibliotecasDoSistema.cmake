# Which Windows DLLs the executables import at start, and which on first use.
#
# Windows maps the DLLs of its KnownDLLs list (and what they import) from the
# system folder whatever the search order says; any other DLL that a program
# imports at start is looked for first beside the program, where a DLL
# planted under the same name would run inside it. So every system DLL the
# build links that is not a known DLL is imported delayed: the program loads
# it on its first call, from the system folder only (internal/tardio).
#
# The delay-load import libraries are made here, at configure time, from
# MinGW's own import libraries (their functions, the DLL's name), with
# dlltool --output-delaylib, into a folder that every link of the build
# searches before the MinGW library folder: "-lcrypt32" on any link line
# (ours, OpenSSL's, curl's) then takes the delayed one. The loading itself is
# MinGW's __delayLoadHelper2, with the hook of internal/tardio.
#
# tests/agente/windows/executavel.py checks the built agent against the known
# DLLs: a new system library linked and missing below fails there.
set(ZUNARO_DLLS_ATRASADAS
    bcrypt    # OpenSSL's random source
    crypt32   # OpenSSL and curl (Schannel): certificate stores
    iphlpapi  # the TCP table of the settings listener's peer check; curl
    mswsock   # Asio
)

set(zunaro_atrasadas_pasta ${PROJECT_BINARY_DIR}/dlls-atrasadas)
# dlltool names the library's symbols after the output file's path: it
# writes there by a bare name, and the result is moved up when whole.
set(zunaro_atrasadas_obra ${zunaro_atrasadas_pasta}/obra)
file(MAKE_DIRECTORY ${zunaro_atrasadas_obra})
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${ZUNARO_MINGW}-dlltool REQUIRED)
endif()

foreach(zunaro_dll IN LISTS ZUNARO_DLLS_ATRASADAS)
  find_library(ZUNARO_IMPORTACAO_${zunaro_dll} NAMES lib${zunaro_dll}.a REQUIRED NO_CACHE)
  set(origem ${ZUNARO_IMPORTACAO_${zunaro_dll}})
  set(destino ${zunaro_atrasadas_pasta}/lib${zunaro_dll}.a)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${origem})
  if(EXISTS ${destino} AND NOT ${origem} IS_NEWER_THAN ${destino})
    continue()
  endif()
  # The DLL's file name as the import library records it (winspool.drv).
  execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${origem}
                  OUTPUT_VARIABLE nome_dll OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  # Its functions: the import library's code thunks ("T"), one per export
  # by name. Data exports have none and cannot be delayed.
  execute_process(COMMAND ${CMAKE_NM} ${origem} OUTPUT_VARIABLE simbolos
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@?$]*" funcoes "${simbolos}")
  list(TRANSFORM funcoes REPLACE "^[0-9a-f]+ T " "")
  list(REMOVE_DUPLICATES funcoes)
  list(SORT funcoes)
  if(NOT funcoes)
    message(FATAL_ERROR "nenhuma função em ${origem}")
  endif()
  list(JOIN funcoes "\n" exportacoes)
  set(def ${zunaro_atrasadas_pasta}/${zunaro_dll}.def)
  file(WRITE ${def} "LIBRARY \"${nome_dll}\"\nEXPORTS\n${exportacoes}\n")
  execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${nome_dll}
                          --output-delaylib lib${zunaro_dll}.a
                  WORKING_DIRECTORY ${zunaro_atrasadas_obra}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME ${zunaro_atrasadas_obra}/lib${zunaro_dll}.a ${destino})
endforeach()

# Before the MinGW library folder, for every target defined after this.
link_directories(BEFORE ${zunaro_atrasadas_pasta})
