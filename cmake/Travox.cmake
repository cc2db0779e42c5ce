# Compiler settings shared by every target of the tree.
include_guard(GLOBAL)

# The decoders are backward-adaptive and must be bit-exact: no contraction into
# FMA, no re-association, no flush-to-zero.
add_compile_options(-Wall -Wextra -Werror -ffp-contract=off -fno-fast-math -msse2 -mfpmath=sse)
# GCC 12 reports overlapping copies inside std::string at -O3 that cannot
# happen (a known false positive of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

if(TRAVOX_SANITIZE AND TRAVOX_TSAN)
  message(FATAL_ERROR "TRAVOX_SANITIZE and TRAVOX_TSAN cannot be combined")
endif()
if(TRAVOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Programs of this build are linked at a fixed address: UBSan gives every
  # check a descriptor holding pointers (tens of megabytes of them in a test
  # program), which a position-independent program relocates, page by page,
  # each time it starts, and the tests start a program per test case. This
  # took half of every start-up; nothing here depends on the program's
  # address being random.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(TRAVOX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Crypto++'s one-time singletons (the log-in's RSA padding) order their
  # first use with atomic_thread_fence, which the thread sanitizer does not
  # model: GCC warns at every use of them. The tree's own code uses no fence.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    add_compile_options(-Wno-tsan)
  endif()
endif()

# lld links the many sanitizer-instrumented test executables in two thirds
# of the time of the default linker; without it the default one is used.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TRAVOX_HAVE_LLD)
if(TRAVOX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
# Only the header: the sound-file library itself is opened at run time.
find_path(SNDFILE_INCLUDE_DIR sndfile.h REQUIRED)

# travox_library(<folder> [NAME <target>] SOURCES ... [AVX2_SOURCES ...] [DEPS ...])
# One library target per folder, named travox_<folder> unless NAME gives
# another (a folder whose default name is taken by an executable). AVX2
# translation units are compiled with -mavx2 only (never -mfma), and only
# entered after the processor check at start-up.
function(travox_library folder)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;AVX2_SOURCES;DEPS" ${ARGN})
  set(target travox_${folder})
  if(ARG_NAME)
    set(target ${ARG_NAME})
  endif()
  add_library(${target} STATIC ${ARG_SOURCES} ${ARG_AVX2_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # Batches of sources compile as one unit: the heavy headers are parsed once
  # per batch instead of once per file, which keeps CI on two cores short.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_AVX2_SOURCES)
    travox_avx2_sources(${ARG_AVX2_SOURCES})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  # The fuzz targets steer by the coverage of every library they reach (edge
  # counters and comparison tracing); -O1 keeps the instrumented decoders fast
  # enough to get deep into a stream. The targets' own files and the test
  # support are not instrumented. clang does not unroll at -O1 and says so
  # for each of the decoder's unroll hints: a hint not taken, not a fault.
  if(TRAVOX_FUZZ)
    target_compile_options(${target} PRIVATE -O1 -fsanitize=fuzzer-no-link -Wno-pass-failed)
  endif()
endfunction()

# Sources built for AVX2 get -mavx2 and always stay units of their own, so
# that no generic code is ever compiled for AVX2 along with them.
function(travox_avx2_sources)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-mavx2" SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
