# COM interfaces of the project's own stand-ins, written in IDL: compiled with widl here (with MIDL under MSVC).
#
#   corvane_add_idl(<target> <idl file>)
#
# Compiles the IDL file (stubless proxies) into the generated folder, at the IDL's path below the source tree.
# <target> is a static library of the interface and class identifiers; whoever links it includes the generated
# header by its project path ("standins/<folder>/<stem>.h").
#
#   corvane_add_proxy_stub(<target> IDL_TARGETS <idl target>... DEF <def file>)
#
# The proxy/stub library of the interfaces of those IDL files, with the entry points COM and regsvr32 call.
#
# The IDL files that widl imports (unknwn.idl, oaidl.idl...) come from Debian's libwine-dev: mingw-w64 ships none.
if(MINGW)
  find_program(CORVANE_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
  set(CORVANE_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "The platform's IDL files that widl imports")
  if(NOT EXISTS ${CORVANE_WINE_IDL_DIR}/unknwn.idl)
    message(FATAL_ERROR "${CORVANE_WINE_IDL_DIR}/unknwn.idl is missing: install the Debian package libwine-dev")
  endif()
else()
  find_program(CORVANE_MIDL NAMES midl REQUIRED)
endif()
set(CORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(CORVANE_WIDL_DIR ${CMAKE_CURRENT_LIST_DIR})

function(corvane_add_idl target idl)
  get_filename_component(idl_path ${idl} ABSOLUTE)
  get_filename_component(stem ${idl} NAME_WE)
  file(RELATIVE_PATH relative_dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(out_dir ${CORVANE_GENERATED_DIR}/${relative_dir})
  set(header ${out_dir}/${stem}.h)
  set(identifiers ${out_dir}/${stem}_i.c)
  set(proxy ${out_dir}/${stem}_p.c)
  if(MINGW)
    set(compile ${CORVANE_WIDL} -m64 -Oif -I${CORVANE_WINE_IDL_DIR} -I${CMAKE_CURRENT_SOURCE_DIR}
                -h -H ${header} -u -U ${identifiers} -p -P ${proxy} ${idl_path})
  else()
    set(compile ${CORVANE_MIDL} /nologo /env x64 /Oicf /I ${CMAKE_CURRENT_SOURCE_DIR} /out ${out_dir}
                /h ${stem}.h /iid ${stem}_i.c /proxy ${stem}_p.c /dlldata ${stem}_dlldata.c ${idl_path})
  endif()
  add_custom_command(
    OUTPUT ${header} ${identifiers} ${proxy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${compile}
    DEPENDS ${idl_path}
    COMMENT "IDL ${relative_dir}/${stem}.idl"
    VERBATIM)
  add_library(${target} STATIC ${identifiers} ${header})
  target_include_directories(${target} PUBLIC ${CORVANE_GENERATED_DIR})
  target_link_libraries(${target} PUBLIC ole32 oleaut32 uuid)
  set_target_properties(${target} PROPERTIES CORVANE_IDL_STEM ${stem} CORVANE_PROXY_SOURCE ${proxy})
endfunction()

function(corvane_add_proxy_stub target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF" "IDL_TARGETS")
  set(proxies)
  set(PROXY_FILE_DECLARATIONS)
  set(PROXY_FILE_REFERENCES)
  foreach(idl_target ${arg_IDL_TARGETS})
    get_target_property(stem ${idl_target} CORVANE_IDL_STEM)
    get_target_property(proxy ${idl_target} CORVANE_PROXY_SOURCE)
    list(APPEND proxies ${proxy})
    string(APPEND PROXY_FILE_DECLARATIONS "EXTERN_PROXY_FILE(${stem})\n")
    string(APPEND PROXY_FILE_REFERENCES "  REFERENCE_PROXY_FILE(${stem}),\n")
  endforeach()
  set(dlldata ${CMAKE_CURRENT_BINARY_DIR}/${target}_dlldata.c)
  configure_file(${CORVANE_WIDL_DIR}/dlldata.c.in ${dlldata} @ONLY)
  set_source_files_properties(${proxies} PROPERTIES GENERATED TRUE)

  add_library(${target} SHARED ${dlldata} ${proxies} ${arg_DEF})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  target_compile_definitions(${target} PRIVATE REGISTER_PROXY_DLL)
  if(MINGW)
    # mingw-w64 declares the IUnknown proxy routines that stubless proxies reference for C++ only.
    target_compile_options(${target} PRIVATE -include ${CORVANE_WIDL_DIR}/ProxyStubDeclarations.h
                           -Wno-unused-parameter)
  endif()
  target_link_libraries(${target} PRIVATE ${arg_IDL_TARGETS} rpcrt4)
  add_dependencies(${target} ${arg_IDL_TARGETS})
endfunction()
