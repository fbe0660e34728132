# Cross build for 64-bit Windows with Debian's MinGW-w64, POSIX threads model
# (std::thread, std::mutex and std::condition_variable need it in GCC 12).
# Libraries come from the prefix of scripts/dependencias-windows.sh; tests run
# under Wine through scripts/wine-executar.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUNARO_MINGW x86_64-w64-mingw32)
get_filename_component(ZUNARO_RAIZ_FONTES ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(CMAKE_C_COMPILER ${ZUNARO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUNARO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUNARO_MINGW}-windres)

# The dependency prefix: given with -D or in the environment, otherwise asked
# of the script (which only computes the key here). Whether it was built is
# checked by cmake/Dependencias.cmake, with a message saying what to run.
if(NOT ZUNARO_DEPS_WINDOWS)
  if(DEFINED ENV{ZUNARO_DEPS_WINDOWS})
    set(ZUNARO_DEPS_WINDOWS $ENV{ZUNARO_DEPS_WINDOWS})
  else()
    execute_process(
      COMMAND bash ${ZUNARO_RAIZ_FONTES}/scripts/dependencias-windows.sh --prefixo
      OUTPUT_VARIABLE ZUNARO_DEPS_WINDOWS OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE zunaro_prefixo_resultado)
    if(NOT zunaro_prefixo_resultado EQUAL 0)
      message(FATAL_ERROR "scripts/dependencias-windows.sh --prefixo falhou")
    endif()
  endif()
  set(ZUNARO_DEPS_WINDOWS ${ZUNARO_DEPS_WINDOWS} CACHE PATH
      "Prefixo das bibliotecas do Windows (scripts/dependencias-windows.sh)")
endif()
# try_compile projects read this file again without our cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUNARO_DEPS_WINDOWS)

# Headers and libraries only from the MinGW sysroot and our prefix; programs
# (Wine, Python, the shell) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZUNARO_MINGW} ${ZUNARO_DEPS_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW's zlib comes as both libz.a and an import library for zlib1.dll;
# the executable carries no DLL of its own, so the static one (curl's gzip).
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config likewise: the host's .pc files (GLib, GTK, libsecret) would
# otherwise be found and their Linux paths used without a word.
set(PKG_CONFIG_EXECUTABLE ${ZUNARO_MINGW}-pkg-config CACHE FILEPATH "pkg-config do MinGW")
set(ENV{PKG_CONFIG_LIBDIR} "${ZUNARO_DEPS_WINDOWS}/lib/pkgconfig:/usr/${ZUNARO_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# One self-contained executable: the C and C++ runtimes and winpthreads
# linked in. --allow-multiple-definition: with -static-libstdc++, GCC 12's
# C++23 library defines some symbols twice (GCC PR 110572).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
# The system libraries every static library of ours may need (Winsock and its
# extensions for Asio, the certificate store and CNG for OpenSSL and
# Schannel, the IP helper for curl), after CMake's usual Windows set. Those
# that are not known DLLs resolve to delay-load import libraries of the
# build (cmake/BibliotecasDoSistema.cmake).
foreach(zunaro_lang C CXX)
  set(CMAKE_${zunaro_lang}_STANDARD_LIBRARIES
      "-lws2_32 -lmswsock -lcrypt32 -liphlpapi -lbcrypt -luuid -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -lcomdlg32 -ladvapi32")
endforeach()

# Test programs and gtest discovery run under Wine, in a private prefix of
# this build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR
    bash ${ZUNARO_RAIZ_FONTES}/scripts/wine-executar.sh ${CMAKE_BINARY_DIR}/wine)
