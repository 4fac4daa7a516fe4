# The install (`cmake --install build [--prefix PREFIX]`): the program in
# bin, its two units in a library directory of its own, its resources, the
# desktop entry and the icons under share. The installed program finds its
# units through a run path relative to itself and its resources from its
# own path, as it finds them beside itself in the build folder; nothing
# installed names a path of this build. `uninstall` takes away what the last
# install put there (install_manifest.txt) and the directories it made, if
# they are empty then. The layout is in cmake/install_layout.cmake.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME zr5-control)

file(RELATIVE_PATH ZR5_LIBS_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/zr5-control)
file(RELATIVE_PATH ZR5_RESOURCES_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/zr5-control)
set_target_properties(zr5-control PROPERTIES INSTALL_RPATH "$ORIGIN/${ZR5_LIBS_FROM_BIN}")
set_property(SOURCE ${ZR5_ROOT}/platforms/src/linux_orvik_main_loop.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "ZR5_INSTALLED_RESOURCES=\"${ZR5_RESOURCES_FROM_BIN}\"")

set(ZR5_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${ZR5_INSTALL_LIBDIR} ${ZR5_INSTALL_RESOURCES} ${ZR5_INSTALL_APPLICATIONS})
foreach(side ${ZR5_ICON_SIDES})
  list(APPEND ZR5_INSTALL_DIRS ${ZR5_INSTALL_HICOLOR}/${side}x${side}/apps)
endforeach()

# First of all, the directories that are not there yet.
install(CODE "
include([==[${ZR5_ROOT}/cmake/install_steps.cmake]==])
zr5_note_made_directories([==[${CMAKE_BINARY_DIR}]==] \"\${CMAKE_INSTALL_COMPONENT}\"
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" [==[${ZR5_INSTALL_DIRS}]==])
")

install(TARGETS zr5-control RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zr5-app zr5-gl LIBRARY DESTINATION ${ZR5_INSTALL_LIBDIR})
foreach(name ${ZR5_RESOURCE_FILES})
  install(FILES ${ZR5_ROOT}/resources/${name} DESTINATION ${ZR5_INSTALL_RESOURCES})
endforeach()
foreach(side ${ZR5_ICON_SIDES})
  install(FILES ${ZR5_ROOT}/platforms/src/icons/zr5_icon_${side}.png
    DESTINATION ${ZR5_INSTALL_HICOLOR}/${side}x${side}/apps RENAME zr5-control.png)
endforeach()

install(CODE "
set(zr5_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
zr5_strip_debug_information([==[${CMAKE_STRIP}]==]
  \"\${zr5_root}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:zr5-control>\"
  \"\${zr5_root}/${ZR5_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zr5-app>\"
  \"\${zr5_root}/${ZR5_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zr5-gl>\")
zr5_install_desktop_entry([==[${CMAKE_BINARY_DIR}]==] [==[${ZR5_ROOT}/platforms/src/zr5-control.desktop.in]==]
  \"\${CMAKE_INSTALL_PREFIX}/${ZR5_INSTALL_APPLICATIONS}\"
  \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:zr5-control>\")
# A staged install (DESTDIR) is not where the desktop looks: its cache is
# made where it is unpacked.
if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
  zr5_refresh_icon_cache(\"\${zr5_root}/${ZR5_INSTALL_HICOLOR}\" zr5_cache_created)
  if(zr5_cache_created)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zr5_root}/${ZR5_INSTALL_HICOLOR}/icon-theme.cache\")
  endif()
endif()
")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DZR5_BINARY_DIR=${CMAKE_BINARY_DIR} -P ${ZR5_ROOT}/cmake/uninstall.cmake
  COMMENT "Removing what the last install put in place"
  VERBATIM)
