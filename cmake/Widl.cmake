# COM interfaces of the project's own stand-ins, written in IDL and compiled with widl.
#
#   corvane_add_idl(<target> <idl file>)
#
# Runs widl over the IDL file (stubless proxies, -Oif) into the generated folder, at the IDL's path below the source
# tree. <target> is a static library of the interface and class identifiers; whoever links it includes the generated
# header by its project path ("standins/<folder>/<stem>.h"). The generated proxy/stub source is recorded in the
# target's property CORVANE_PROXY_SOURCE, for a proxy/stub library.
#
# The IDL files that widl imports (unknwn.idl, oaidl.idl...) come from Debian's libwine-dev: mingw-w64 ships none.
find_program(CORVANE_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
set(CORVANE_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "The platform's IDL files that widl imports")
if(NOT EXISTS ${CORVANE_WINE_IDL_DIR}/unknwn.idl)
  message(FATAL_ERROR "${CORVANE_WINE_IDL_DIR}/unknwn.idl is missing: install the Debian package libwine-dev")
endif()
set(CORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

function(corvane_add_idl target idl)
  get_filename_component(idl_path ${idl} ABSOLUTE)
  get_filename_component(stem ${idl} NAME_WE)
  file(RELATIVE_PATH relative_dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(out_dir ${CORVANE_GENERATED_DIR}/${relative_dir})
  set(header ${out_dir}/${stem}.h)
  set(identifiers ${out_dir}/${stem}_i.c)
  set(proxy ${out_dir}/${stem}_p.c)
  add_custom_command(
    OUTPUT ${header} ${identifiers} ${proxy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CORVANE_WIDL} -m64 -Oif -I${CORVANE_WINE_IDL_DIR} -I${CMAKE_CURRENT_SOURCE_DIR}
            -h -H ${header} -u -U ${identifiers} -p -P ${proxy} ${idl_path}
    DEPENDS ${idl_path}
    COMMENT "widl ${relative_dir}/${stem}.idl"
    VERBATIM)
  add_library(${target} STATIC ${identifiers} ${header})
  target_include_directories(${target} PUBLIC ${CORVANE_GENERATED_DIR})
  target_link_libraries(${target} PUBLIC ole32 oleaut32 uuid)
  set_target_properties(${target} PROPERTIES CORVANE_PROXY_SOURCE ${proxy})
endfunction()
