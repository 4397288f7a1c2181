# Build settings of the plug-in. The viewer offers no configuration channel to
# a data plug-in, so everything site-specific is fixed when the DLL is built.
set(VELKOR_COMPANY "Dastel" CACHE STRING "Maker's company name shown by the viewer")
set(VELKOR_WEB_ADDRESS "https://www.dastel.example" CACHE STRING "Maker's web address")
set(VELKOR_EMAIL "support@dastel.example" CACHE STRING "Maker's contact e-mail address")
set(VELKOR_COPYRIGHT "Copyright (C) 2026 Dastel" CACHE STRING "Maker's copyright line")
set(VELKOR_TILE_HOST_PREFIX "tile" CACHE STRING "Tile host name before the server digit")
set(VELKOR_TILE_DOMAIN "velkor.example" CACHE STRING "Tile host domain after the server digit and dot")

# The values land inside u"..." literals; refuse anything that could end the
# literal early or smuggle an escape into it.
foreach(setting VELKOR_COMPANY VELKOR_WEB_ADDRESS VELKOR_EMAIL VELKOR_COPYRIGHT
                VELKOR_TILE_HOST_PREFIX VELKOR_TILE_DOMAIN)
  if("${${setting}}" MATCHES "[\"\\\\\n\r]")
    message(FATAL_ERROR "${setting} must not contain quotes, backslashes or line breaks")
  endif()
endforeach()
# A host name may hold letters, digits, dots and hyphens only.
foreach(setting VELKOR_TILE_HOST_PREFIX VELKOR_TILE_DOMAIN)
  if(NOT "${${setting}}" MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "${setting} must be a host name part (letters, digits, '.', '-')")
  endif()
endforeach()

set(VELKOR_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${VELKOR_GENERATED_DIR}/build_settings.h @ONLY)
