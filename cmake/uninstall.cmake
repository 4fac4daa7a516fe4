# Takes away what the last install put in place: every file its manifest
# lists, then the directories it made, each only when it is empty now.
# Nothing else goes: the program's user data and whatever else was put
# under the prefix stay.
#   cmake -DZR5_BINARY_DIR=<build folder> [-DZR5_INSTALL_COMPONENT=<name>] -P cmake/uninstall.cmake
# (the build's `uninstall` target runs it for the whole install).
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)

if(NOT ZR5_BINARY_DIR)
  message(FATAL_ERROR "Usage: cmake -DZR5_BINARY_DIR=<build folder> [-DZR5_INSTALL_COMPONENT=<name>] -P uninstall.cmake")
endif()
if(ZR5_INSTALL_COMPONENT)
  set(manifest "${ZR5_BINARY_DIR}/install_manifest_${ZR5_INSTALL_COMPONENT}.txt")
else()
  set(manifest "${ZR5_BINARY_DIR}/install_manifest.txt")
endif()
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} is missing (the install writes it)")
endif()

file(STRINGS "${manifest}" files)
set(failed)
set(hicolors)
foreach(file IN LISTS files)
  if(file MATCHES "^(.*/icons/hicolor)/[^/]+/apps/[^/]+$")
    list(APPEND hicolors "${CMAKE_MATCH_1}")
  endif()
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Not there: ${file}")
  elseif(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Left alone, a directory now: ${file}")
  else()
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      list(APPEND failed "${file}")
    else()
      message(STATUS "Removed: ${file}")
    endif()
  endif()
endforeach()

# An icon cache that was there before the install stays, without the icons.
list(REMOVE_DUPLICATES hicolors)
foreach(hicolor IN LISTS hicolors)
  if(EXISTS "${hicolor}/icon-theme.cache")
    zr5_refresh_icon_cache("${hicolor}" created)
  endif()
endforeach()

# The directories the installs made, children before their parents (a
# path sorts after every path it begins).
zr5_made_directories_file("${ZR5_BINARY_DIR}" "${ZR5_INSTALL_COMPONENT}" record)
if(EXISTS "${record}")
  file(STRINGS "${record}" made)
  list(SORT made ORDER DESCENDING)
  set(kept)
  foreach(dir IN LISTS made)
    if(NOT IS_DIRECTORY "${dir}" OR IS_SYMLINK "${dir}")
      continue()
    endif()
    # rmdir removes a directory only when it is empty.
    execute_process(COMMAND rmdir "${dir}" RESULT_VARIABLE notEmpty OUTPUT_QUIET ERROR_QUIET)
    if(notEmpty)
      list(APPEND kept "${dir}")
    else()
      message(STATUS "Removed: ${dir}/")
    endif()
  endforeach()
  list(JOIN kept "\n" text)
  file(WRITE "${record}" "${text}")
endif()

if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "Could not remove:\n  ${text}")
endif()
