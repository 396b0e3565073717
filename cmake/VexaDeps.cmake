# System packages, all from Debian (see scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost REQUIRED COMPONENTS filesystem system)
pkg_check_modules(LZO2 REQUIRED IMPORTED_TARGET lzo2)
pkg_check_modules(NFQ REQUIRED IMPORTED_TARGET libnetfilter_queue libnfnetlink)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# Helper: a static library for one directory with the shared include roots.
function(vexa_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${VEXA_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()
