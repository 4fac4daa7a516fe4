# The Debian package's own sources (tools/package.sh makes the package): the
# control file and the changelog with the project's version, written into
# the build folder; the copyright file as it stands.
set(ZR5_PACKAGE_MAINTAINER "ZR5 Control maintainers <maintainers@users.noreply.c-seed-2ff47688.example>")
set(ZR5_PACKAGE_SOURCES ${CMAKE_BINARY_DIR}/package/debian)
configure_file(${ZR5_ROOT}/packaging/control.in ${ZR5_PACKAGE_SOURCES}/control @ONLY)
configure_file(${ZR5_ROOT}/packaging/changelog.in ${ZR5_PACKAGE_SOURCES}/changelog @ONLY)
configure_file(${ZR5_ROOT}/packaging/copyright ${ZR5_PACKAGE_SOURCES}/copyright COPYONLY)
