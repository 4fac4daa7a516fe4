# The steps of the install and of the uninstall that CMake's own rules do
# not take; included by cmake_install.cmake and by cmake/uninstall.cmake, in
# script mode. Paths are the ones the install writes to, DESTDIR included.

# The record of the directories an install made, beside its manifest in the
# build folder (a component's install keeps one of its own, as its manifest).
function(zr5_made_directories_file binaryDir component out)
  if(component)
    set(${out} "${binaryDir}/install_directories_${component}.txt" PARENT_SCOPE)
  else()
    set(${out} "${binaryDir}/install_directories.txt" PARENT_SCOPE)
  endif()
endfunction()

# Before anything is installed: notes each directory the install is about to
# make (a destination, or a parent of one, that does not exist yet), so that
# the uninstall removes those and no other. A directory an earlier install
# made and that is still there stays noted: installed again over itself, the
# program still leaves nothing behind.
function(zr5_note_made_directories binaryDir component root)
  zr5_made_directories_file("${binaryDir}" "${component}" record)
  set(made)
  if(EXISTS "${record}")
    file(STRINGS "${record}" earlier)
    foreach(dir IN LISTS earlier)
      if(IS_DIRECTORY "${dir}")
        list(APPEND made "${dir}")
      endif()
    endforeach()
  endif()
  foreach(relative IN LISTS ARGN)
    set(dir "${root}/${relative}")
    while(NOT EXISTS "${dir}" AND NOT IS_SYMLINK "${dir}")
      list(APPEND made "${dir}")
      get_filename_component(parent "${dir}" DIRECTORY)
      if(parent STREQUAL dir)
        break()
      endif()
      set(dir "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  list(JOIN made "\n" text)
  file(WRITE "${record}" "${text}")
endfunction()

# The desktop entry from its template, its Exec the installed program's path
# written as the entry format wants it: quoted when it holds more than
# letters, digits and "/._+,@=:-", and "%" doubled. Staged in the build
# folder; `destination` is the installed directory without DESTDIR.
function(zr5_install_desktop_entry binaryDir template destination program)
  string(REPLACE "%" "%%" exec "${program}")
  if(NOT exec MATCHES "^[A-Za-z0-9/._+,@=:%-]+$")
    if(exec MATCHES "[\n\r\t]")
      message(FATAL_ERROR "The program's path cannot stand in a desktop entry: ${program}")
    endif()
    # The quoting rule first, then the string escapes of every value.
    string(REPLACE "\\" "\\\\" exec "${exec}")
    string(REPLACE "\"" "\\\"" exec "${exec}")
    string(REPLACE "`" "\\`" exec "${exec}")
    string(REPLACE "$" "\\$" exec "${exec}")
    set(exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" exec "${exec}")
  endif()
  set(ZR5_DESKTOP_EXEC "${exec}")
  get_filename_component(name "${template}" NAME_WE)
  string(RANDOM LENGTH 8 tag)
  set(staged "${binaryDir}/${name}.desktop.${tag}/${name}.desktop")
  configure_file("${template}" "${staged}" @ONLY)
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${staged}")
  get_filename_component(stagedDir "${staged}" DIRECTORY)
  file(REMOVE_RECURSE "${stagedDir}")
  # file(INSTALL) lists what it installed in this function's scope.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# Debugging information names the source files by their paths on the build
# machine: the installed copies keep their symbols and lose it.
function(zr5_strip_debug_information strip)
  if(NOT strip)
    message(STATUS "No strip tool: the installed program keeps its debugging information")
    return()
  endif()
  foreach(file IN LISTS ARGN)
    execute_process(COMMAND "${strip}" --strip-debug "${file}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Could not strip the debugging information of ${file}")
    endif()
  endforeach()
endfunction()

# Refreshes the icon cache of the hicolor theme where gtk-update-icon-cache
# is there (nothing fails without it). Returns in `created` whether the
# cache is new, so that the install counts it as its own.
function(zr5_refresh_icon_cache hicolor created)
  set(${created} 0 PARENT_SCOPE)
  find_program(ZR5_ICON_CACHE_TOOL gtk-update-icon-cache)
  if(NOT ZR5_ICON_CACHE_TOOL)
    message(STATUS "No gtk-update-icon-cache: the icon cache is not refreshed")
    return()
  endif()
  set(cache "${hicolor}/icon-theme.cache")
  set(existed 0)
  if(EXISTS "${cache}")
    set(existed 1)
  endif()
  execute_process(COMMAND "${ZR5_ICON_CACHE_TOOL}" --quiet --ignore-theme-index --force "${hicolor}"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(STATUS "gtk-update-icon-cache failed on ${hicolor}: the icon cache is not refreshed")
  elseif(NOT existed AND EXISTS "${cache}")
    set(${created} 1 PARENT_SCOPE)
  endif()
endfunction()
