# The shipped programs and module libraries.
#
#   corvane_add_deliverable(<target> PROGRAM|MODULE FILE_NAME <file> SOURCES <source>... [EXPORTS <def file>]
#                           [LIBRARIES <library>...])
#
# A PROGRAM is a GUI-subsystem executable entered through wWinMain; a MODULE a module library of the framework whose
# exports come from the .def file with their exact names. Every deliverable links the process logger's real builder,
# links fully static like everything of this build, and carries the application manifest (a module under the
# resource identifiers 1 and 2). The shipped image keeps no debug information: it goes into <file>.debug beside it,
# which debuggers find through the image's debug link, and unreferenced code and data are dropped at link time.
set(CORVANE_DELIVERABLE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(corvane_add_deliverable target kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "FILE_NAME;EXPORTS" "SOURCES;LIBRARIES")
  get_filename_component(output_name ${arg_FILE_NAME} NAME_WE)
  if(kind STREQUAL "PROGRAM")
    add_executable(${target} WIN32 ${arg_SOURCES})
    set(manifest_ids 1)
    if(MINGW)
      target_link_options(${target} PRIVATE -municode)
    endif()
  elseif(kind STREQUAL "MODULE")
    add_library(${target} SHARED ${arg_SOURCES} ${arg_EXPORTS})
    set_target_properties(${target} PROPERTIES PREFIX "")
    set(manifest_ids 1 2)
  else()
    message(FATAL_ERROR "corvane_add_deliverable: ${target} must be a PROGRAM or a MODULE")
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
  target_link_libraries(${target} PRIVATE corvane_log_builder ${arg_LIBRARIES})
  corvane_add_manifest(${target} FILE_NAME ${arg_FILE_NAME} IDS ${manifest_ids})

  if(MINGW)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
              $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${target}> -P ${CORVANE_DELIVERABLE_DIR}/ReportImageSize.cmake
      VERBATIM)
  else()
    target_link_options(${target} PRIVATE /DEBUG /OPT:REF /OPT:ICF)
  endif()
endfunction()
