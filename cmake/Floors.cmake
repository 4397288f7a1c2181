# The plug-in's folders are floors: each is one library that links only the
# libraries its folder may include (ARCHITECTURE.md's table), and compiles
# against nothing else. A floor's sources do not see the source tree's root:
# their include path is a set of views, one per library they link and one of
# their own, each a folder of the build tree holding links to exactly the
# sources that library offers. An include of anything else of the project
# then fails to compile, also when it comes through a header of a floor
# below. The links are private, so what a floor may include does not pass on
# to the floors above it.
set(VELKOR_VIEWS_DIR ${CMAKE_BINARY_DIR}/floor-views)

# velkor_include_view(VIEW PATH...): the folder VIEWS_DIR/VIEW with a link to
# each PATH of the source tree (a folder or one header) at the same place.
function(velkor_include_view view)
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "velkor_include_view: no ${path} in the source tree")
    endif()
    set(link ${VELKOR_VIEWS_DIR}/${view}/${path})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${link} SYMBOLIC)
  endforeach()
endfunction()

# velkor_add_floor(FOLDER SOURCES... [BELOW LIBRARY...]): the object library
# velkor_FOLDER, compiled as the plug-in ships (position-independent, hidden
# symbols), offering its folder and compiled against the libraries named
# below it. Its objects go only where it is linked directly: velkor_core
# collects all four.
function(velkor_add_floor folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BELOW")
  set(target velkor_${folder})
  add_library(${target} OBJECT ${arg_UNPARSED_ARGUMENTS})
  velkor_include_view(${target} ${folder})
  target_include_directories(${target} PUBLIC ${VELKOR_VIEWS_DIR}/${target})
  target_link_libraries(${target} PUBLIC velkor_flags PRIVATE ${arg_BELOW})
  target_compile_definitions(${target} PUBLIC VELKOR_BUILDING_PLUGIN)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# velkor_add_crossing(LIBRARY HEADER): a header-only library offering one
# header of a floor to the floors below it, and nothing else.
function(velkor_add_crossing target header)
  add_library(${target} INTERFACE)
  velkor_include_view(${target} ${header})
  target_include_directories(${target} INTERFACE ${VELKOR_VIEWS_DIR}/${target})
endfunction()

# The host tools' rooms hold the same way: velkor_add_room(LIBRARY FOLDER
# SOURCES... [BELOW LIBRARY...]) is the static library LIBRARY of FOLDER's
# sources, compiled against a view of FOLDER and the views of the rooms named
# below it (and of the libraries they use, which BELOW names too). Unlike a
# floor it is no part of the plug-in: ordinary symbols, no plug-in build
# definition.
function(velkor_add_room target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "BELOW")
  add_library(${target} STATIC ${arg_UNPARSED_ARGUMENTS})
  velkor_include_view(${target} ${folder})
  target_include_directories(${target} PUBLIC ${VELKOR_VIEWS_DIR}/${target})
  target_link_libraries(${target} PUBLIC velkor_flags PRIVATE ${arg_BELOW})
  # Position-independent so that a test plug-in can link the host's rooms.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# velkor_add_house(LIBRARY ROOM...): one name for a tool's rooms, offering all
# of them to what links it (the tool's main() and its tests).
function(velkor_add_house target)
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${ARGN})
endfunction()
