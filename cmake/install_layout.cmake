# Where the install puts the program's files, below the prefix (used by
# cmake/install.cmake and by the install's test).
include(GNUInstallDirs)
set(ZR5_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zr5-control)
set(ZR5_INSTALL_RESOURCES ${CMAKE_INSTALL_DATADIR}/zr5-control)
set(ZR5_INSTALL_APPLICATIONS ${CMAKE_INSTALL_DATADIR}/applications)
set(ZR5_INSTALL_HICOLOR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(ZR5_ICON_SIDES 16 32 64 128 256)
