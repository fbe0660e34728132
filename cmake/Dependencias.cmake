# Every dependency comes from Debian's packages (scripts/instalar-dependencias.sh);
# for the Windows cross build, the compiled ones come from Debian's source
# packages, built by scripts/dependencias-windows.sh (cmake/mingw-w64.cmake).
find_package(Threads REQUIRED)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciasWindows.cmake)
else()
  find_package(Boost 1.81 REQUIRED)
  # Header-only, as on Windows: the agent then needs no libfmt.so, nor the
  # libstdc++.so that libfmt.so would bring in (see the executable's link).
  find_path(ZUNARO_FMT_INCLUDE fmt/format.h REQUIRED)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZUNARO_FMT_INCLUDE}
                                            INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL REQUIRED)
endif()
find_package(PkgConfig REQUIRED)
if(ZUNARO_TESTS)
  find_package(GTest REQUIRED)
endif()

# The fuzz build uses clang 16 with libc++: clang cannot yet compile the
# std::expected of libstdc++ 12, while libc++ 16 has its own. fmt goes
# header-only there so no call crosses into the libstdc++-built libfmt.
if(ZUNARO_FUZZ)
  add_compile_options(-stdlib=libc++)
  add_link_options(-stdlib=libc++)
  add_compile_definitions(FMT_HEADER_ONLY)
  # The libraries under test carry the coverage instrumentation and the
  # sanitizers as well: without them libFuzzer sees only the target's own
  # few edges, and a fault inside the library goes unreported.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
