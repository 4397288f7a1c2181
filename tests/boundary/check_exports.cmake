# Fails unless the shared library's dynamic symbol table defines exactly the
# five exports: nothing missing, nothing of ours or of the standard library
# leaking out.
# cmake -DNM=<nm> -DLIBRARY=<libVelkorData.so> -P check_exports.cmake
set(expected DataInitLayer DataRequest DataSetDownloadCallback DataSetEventCallback QuelPluginInfo)

execute_process(
  COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE table
  ERROR_VARIABLE error
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${error}")
endif()

set(exported "")
set(wrong "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>", the name perhaps with a version suffix.
  if(line MATCHES "^[0-9a-fA-F]+ +([A-Za-z]) +([^ @]+)")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    list(APPEND exported ${name})
    if(NOT type STREQUAL "T")
      list(APPEND wrong "${name} (type ${type})")
    endif()
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected line from ${NM}: '${line}'")
  endif()
endforeach()

list(SORT exported)
if(NOT exported STREQUAL expected)
  set(missing ${expected})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "exports differ. missing: [${missing}] extra: [${extra}]")
endif()
if(wrong)
  message(FATAL_ERROR "exports that are not functions in the text section: ${wrong}")
endif()
message(STATUS "exactly the five exports: ${exported}")
