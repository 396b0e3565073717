# libFuzzer build (VEXA_FUZZ): clang only. Every library is compiled with the
# fuzzer's coverage hooks and AddressSanitizer + UndefinedBehaviorSanitizer;
# the targets under tests/fuzz link the fuzzer's main. The unit tests and the
# benchmarks are left out of such a build directory.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VEXA_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()
if(VEXA_SANITIZE OR VEXA_TSAN)
  message(FATAL_ERROR "VEXA_FUZZ brings its own sanitizers: leave VEXA_SANITIZE and VEXA_TSAN off")
endif()

set(VEXA_BUILD_TESTS OFF)
set(VEXA_BUILD_BENCH OFF)

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
