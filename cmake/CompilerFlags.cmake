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
