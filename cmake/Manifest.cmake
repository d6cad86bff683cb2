# Embeds the application manifest into a target as RT_MANIFEST resources.
#
#   corvane_add_manifest(<target> FILE_NAME <name> [IDS <id>...] [NO_SUPPORTED_OS])
#
# FILE_NAME is the assembly name (the deliverable's file name). IDS defaults to 1; the module libraries carry the
# manifest under 1 and 2. NO_SUPPORTED_OS leaves out the supportedOS entries, so that a program sees the release
# the system reports to unmanifested programs.
set(CORVANE_MANIFEST_DIR ${CMAKE_CURRENT_LIST_DIR})

function(corvane_add_manifest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_SUPPORTED_OS" "FILE_NAME" "IDS")
  if(NOT arg_IDS)
    set(arg_IDS 1)
  endif()
  set(MANIFEST_NAME ${arg_FILE_NAME})
  set(MANIFEST_SUPPORTED_OS "")
  if(NOT arg_NO_SUPPORTED_OS)
    foreach(os_id
        e2011457-1546-43c5-a5fe-008deee3d3f0   # Vista
        35138b9a-5d96-4fbd-8e2d-a2440225f93a   # 7
        4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38   # 8
        1f676c76-80e1-4239-95bb-83d0f6d0da78   # 8.1
        8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a)  # 10
      string(APPEND MANIFEST_SUPPORTED_OS "      <supportedOS Id=\"{${os_id}}\"/>\n")
    endforeach()
  endif()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${CORVANE_MANIFEST_DIR}/manifest.xml.in ${manifest} @ONLY)
  set(rc_text "")
  foreach(id ${arg_IDS})
    string(APPEND rc_text "${id} 24 \"${manifest}\"\n")
  endforeach()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "${rc_text}")
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
endfunction()
