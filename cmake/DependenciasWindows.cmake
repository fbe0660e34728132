# Dependencies of the Windows cross build. The compiled libraries (OpenSSL,
# curl on Schannel, nghttp2, GoogleTest) are static ones in the prefix that
# scripts/dependencias-windows.sh builds; find_package and pkg-config look
# nowhere else (cmake/mingw-w64.cmake). Boost and fmt are used as headers
# only, from Debian's host packages.
if(NOT ZUNARO_DEPS_WINDOWS OR NOT EXISTS ${ZUNARO_DEPS_WINDOWS}/versoes.txt)
  message(FATAL_ERROR
    "bibliotecas do Windows ausentes em '${ZUNARO_DEPS_WINDOWS}': "
    "rode bash scripts/dependencias-windows.sh (e configure com cmake/mingw-w64.cmake)")
endif()

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${ZUNARO_DEPS_WINDOWS})
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED CONFIG)

# The host's headers are reached through a folder that holds only them:
# adding /usr/include itself would put glibc's headers before MinGW's. As an
# imported target's folder it is a system one, so the warnings of Boost's
# Windows code (-Wshadow among them) are not taken for ours.
set(zunaro_cabecalhos_host ${PROJECT_BINARY_DIR}/cabecalhos-host)
file(MAKE_DIRECTORY ${zunaro_cabecalhos_host})
foreach(biblioteca boost fmt)
  if(NOT IS_DIRECTORY /usr/include/${biblioteca})
    message(FATAL_ERROR "falta /usr/include/${biblioteca}: rode scripts/instalar-dependencias.sh")
  endif()
  file(CREATE_LINK /usr/include/${biblioteca} ${zunaro_cabecalhos_host}/${biblioteca} SYMBOLIC)
endforeach()

file(STRINGS /usr/include/boost/version.hpp zunaro_boost_versao REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" zunaro_boost_versao "${zunaro_boost_versao}")
if(zunaro_boost_versao LESS 108100)
  message(FATAL_ERROR "Boost ${zunaro_boost_versao} em /usr/include; é preciso 1.81 ou mais nova")
endif()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${zunaro_cabecalhos_host})

# Header-only: Debian's libfmt is built for Linux.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${zunaro_cabecalhos_host}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# Windows 10 and later (WebView2, per-monitor DPI awareness v2); Asio asks for
# the target version. NOMINMAX keeps <windows.h> off std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)

# System DLLs that are not known DLLs are imported delayed, from the system
# folder only.
include(${CMAKE_CURRENT_LIST_DIR}/BibliotecasDoSistema.cmake)
