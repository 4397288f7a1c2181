# Fails unless the DLL exports exactly the viewer's five entry points under
# their plain names (no _Name, no Name@8, nothing else) and imports from
# Windows system DLLs only: a MinGW runtime DLL would be missing on the
# viewer's machine.
#
#   cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL=VelkorData.dll -P check_dll_tables.cmake
cmake_minimum_required(VERSION 3.25)

set(expected_exports DataInitLayer DataRequest DataSetDownloadCallback DataSetEventCallback
                     QuelPluginInfo)
set(system_dlls kernel32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# The export names are listed one a line, "[   0] Name", after this heading
# and up to the next empty line.
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at GREATER_EQUAL 0)
  string(SUBSTRING "${dump}" ${at} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} table)
  string(REGEX MATCHALL "\n[ \t]*\\[ *[0-9]+\\] +[^ \t\n]+" entries "${table}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\] +" "" name "${entry}")
    list(APPEND exports "${name}")
  endforeach()
endif()
list(SORT exports)

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
set(foreign "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  list(APPEND imports "${dll}")
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    list(APPEND foreign "${dll}")
  endif()
endforeach()

set(failed FALSE)
if(NOT exports STREQUAL expected_exports)
  message(SEND_ERROR "exports: '${exports}'; expected exactly '${expected_exports}'")
  set(failed TRUE)
endif()
if(NOT imports)
  message(SEND_ERROR "no import table found in ${DLL}")
  set(failed TRUE)
endif()
if(foreign)
  message(SEND_ERROR "imports from DLLs that are not Windows system DLLs: ${foreign}")
  set(failed TRUE)
endif()
if(NOT failed)
  message(STATUS "exports: ${exports}")
  message(STATUS "imports: ${imports}")
endif()
