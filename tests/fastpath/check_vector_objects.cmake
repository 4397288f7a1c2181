# The plug-in's objects, as the AVX2 path needs them: the files built for
# AVX2 (named *_avx2.cpp) define nothing with external linkage but their own
# entry points, whose names end in Avx2, so that no copy of a shared inline
# function compiled for AVX2 can be the one the linker keeps for every
# caller; they hold no fused multiply-add; and no other object holds an
# instruction of the AVX encodings, which a processor without AVX would not
# run.
#
#   cmake -DNM=nm -DOBJDUMP=objdump "-DOBJECTS=a.o|b.o" -P check_vector_objects.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")

set(failed FALSE)
set(avx2_objects 0)
foreach(object IN LISTS OBJECTS)
  get_filename_component(name ${object} NAME)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${object} failed")
  endif()
  # The mnemonic follows the address and a tab on each line of code.
  string(REGEX MATCHALL "\n[ \t]*[0-9a-f]+:\t[a-z0-9]+" lines "${code}")
  set(mnemonics "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\t" "" mnemonic "${line}")
    list(APPEND mnemonics ${mnemonic})
  endforeach()
  list(REMOVE_DUPLICATES mnemonics)

  if(name MATCHES "_avx2\\.cpp\\.(o|obj)$")
    math(EXPR avx2_objects "${avx2_objects} + 1")
    set(fused ${mnemonics})
    list(FILTER fused INCLUDE REGEX "^vf(n)?m(add|sub)")
    if(fused)
      message(SEND_ERROR "${name}: fused multiply-add: ${fused}")
      set(failed TRUE)
    endif()
    # Code defined with external linkage, weak included: nm's T (text), W
    # (weak) and i (indirect). Data (such as the type records of a
    # sanitizer's checks) runs on no processor.
    execute_process(COMMAND ${NM} -C --defined-only ${object}
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${NM} ${object} failed")
    endif()
    string(REGEX MATCHALL "\n[0-9a-f]* ?[TWi] [^\n]+" external "\n${symbols}")
    foreach(entry IN LISTS external)
      string(REGEX REPLACE "^\n[0-9a-f]* ?[TWi] " "" symbol "${entry}")
      # Sections and the file's own constants are no code; the compiler's
      # thunks for position-independent code on 32-bit x86 are the same
      # two plain instructions whatever the file is built for.
      if(symbol MATCHES "^\\.|^__real@|^__xmm@|^__ymm@|^__x86\\.get_pc_thunk\\.")
        continue()
      endif()
      if(NOT symbol MATCHES "Avx2\\(")
        message(SEND_ERROR "${name}: defines ${symbol}, which other files may define too")
        set(failed TRUE)
      endif()
    endforeach()
  else()
    set(vex ${mnemonics})
    list(FILTER vex INCLUDE REGEX "^v")
    list(FILTER vex EXCLUDE REGEX "^ver[rw]$")
    if(vex)
      message(SEND_ERROR "${name}: instructions of the AVX encodings: ${vex}")
      set(failed TRUE)
    endif()
  endif()
endforeach()

if(avx2_objects EQUAL 0)
  message(SEND_ERROR "no object built for AVX2 among ${OBJECTS}")
  set(failed TRUE)
endif()
if(NOT failed)
  list(LENGTH OBJECTS count)
  message(STATUS "${count} objects, ${avx2_objects} of them for AVX2: as the path needs them")
endif()
