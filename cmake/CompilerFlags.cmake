# Flags every target of the project shares.
add_library(velkor_flags INTERFACE)
target_compile_options(velkor_flags INTERFACE
  -Wall -Wextra
  # A fused multiply-add rounds once where the formulas round twice; results
  # must agree bit for bit between compilers and targets.
  -ffp-contract=off)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit x86: keep doubles in SSE2 registers; the x87 unit's 80-bit
  # intermediates would change the projection's last bits.
  target_compile_options(velkor_flags INTERFACE -msse2 -mfpmath=sse)
endif()

# The pixel loop's four-wide path (grid/vector_path.h): files of their own,
# named *_avx2.cpp, compiled for AVX2 and entered only where the processor
# runs it, so every other file keeps the baseline above. Never FMA: it rounds
# once where the formulas round twice. On 32-bit x86 those files realign the
# stack wherever they keep a 32-byte value on it, since a caller on Windows
# owes them no more than 4 bytes of alignment.
set(VELKOR_AVX2_PATH OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$"
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(VELKOR_AVX2_PATH ON)
  target_compile_definitions(velkor_flags INTERFACE VELKOR_HAVE_AVX2_PATH=1)
  set(VELKOR_AVX2_OPTIONS -mavx2 -mno-fma)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND VELKOR_AVX2_OPTIONS -mstackrealign)
  endif()
endif()

# velkor_avx2_sources(VARIABLE FILE...): FILEs built with the AVX2 options,
# listed in VARIABLE where the build has the path, else VARIABLE is empty.
function(velkor_avx2_sources variable)
  set(sources "")
  if(VELKOR_AVX2_PATH)
    set(sources ${ARGN})
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "${VELKOR_AVX2_OPTIONS}")
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
