# Header-only dependencies and GoogleTest, from the build machine's packages.
#
# RapidJSON and RapidXML are reached through a private include folder: the system include folder itself must never
# be on the cross compiler's path.
set(CORVANE_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${CORVANE_THIRD_PARTY_INCLUDE})
foreach(dependency rapidjson rapidxml)
  set(source /usr/include/${dependency})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: install the Debian package of ${dependency}")
  endif()
  if(NOT EXISTS ${CORVANE_THIRD_PARTY_INCLUDE}/${dependency})
    file(CREATE_LINK ${source} ${CORVANE_THIRD_PARTY_INCLUDE}/${dependency} SYMBOLIC)
  endif()
endforeach()

add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE ${CORVANE_THIRD_PARTY_INCLUDE})
add_library(rapidxml INTERFACE)
target_include_directories(rapidxml SYSTEM INTERFACE ${CORVANE_THIRD_PARTY_INCLUDE})

set(CORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built with this toolchain")
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
