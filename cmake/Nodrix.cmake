# Project-wide flags and the helpers every folder uses.

# Floating point stays exact: no contraction of a*b+c into FMA, never fast-math.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# The scripted builds (and so CI) turn every warning into an error; a build
# by hand with a newer compiler than ours still goes through.
option(NODRIX_WERROR "Treat warnings as errors" OFF)
if(NODRIX_WERROR)
  add_compile_options(-Werror)
endif()
# Everything is built position-independent, and GCC then assumes by default
# that any function with external linkage may be replaced at load time, so it
# inlines none of them, not even into their neighbours in the same file. No
# part of this project is ever interposed (the module even makes all but its
# four exports local), so the compiler may treat them as what they are.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-semantic-interposition)
endif()

if(NODRIX_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(NODRIX_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NODRIX_SANITIZER STREQUAL "fuzz")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Windows targets (cmake/mingw.cmake).
if(WIN32)
  # The back end's files see <windows.h>: the Windows 7 API, without the
  # rarely used parts, and without the min/max macros.
  add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    # Floats in SSE registers as on x86-64: the x87 unit would round
    # differently and the output would no longer be the same bits. A thread
    # the system starts may enter with a stack aligned to 4 bytes only, so
    # every function that needs 16 aligns its own.
    add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
  else()
    # GCC cannot align Windows x64 stack frames to 32 bytes, yet spills AVX
    # registers with aligned moves; the assembler makes every such move an
    # unaligned one (same speed on aligned data), so no spill can fault.
    add_compile_options(-Wa,-muse-unaligned-vector-move)
  endif()
endif()

find_package(Threads REQUIRED)

# nodrix_library(NAME [SHARED] [DIR sub] DEPS ...): a library from every .cpp
# in the calling folder (or its subfolder DIR); a folder without sources yet gives a header-only target.
function(nodrix_library name)
  cmake_parse_arguments(ARG "SHARED" "DIR" "DEPS" ${ARGN})
  if(ARG_DIR)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  else()
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(srcs)
    if(ARG_SHARED)
      add_library(${name} SHARED ${srcs})
    else()
      add_library(${name} STATIC ${srcs})
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# nodrix_test(NAME LIBS ... [LABELS ...]): one GoogleTest program from every
# .cpp in the calling folder, registered with CTest under NAME.
function(nodrix_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  # Tests never touch the user's registry: each program gets its own file.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "NODRIX_REGISTRY=${CMAKE_BINARY_DIR}/test-registry/${name}.reg")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
