# The Debian package, made by CPack's DEB generator from the install rules:
# `make deb` builds qorl_<version>_<arch>.deb. Its dependencies are what
# dpkg-shlibdeps finds the programs linked with, and libarchive13 (below);
# packaging/debian-layout.cmake
# then gives the staged tree what Debian asks of a package's files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QORL developers")
set(CPACK_PACKAGE_CONTACT "QORL developers <qorl@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find duplicate file names on DOS disks")
# The long description; CPack puts the summary line before it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "qorl lists the file names that occur more than once on one or more DOS
drives, each a host directory: by name alone, by name and size, or by
name, size and the CRC-32 of the contents. It runs its file-finder jex,
which walks the drives and writes a compact binary listing of every
directory and file, indexes the names and reports the duplicates with
their size, date and directory.

It re-creates a DOS utility: its command line, messages, report and exit
statuses are those of the DOS program, to the byte.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libarchive is loaded when an LZH, CAB, RAR, 7z or tar archive is first
# met, not linked, so shlibdeps can't see it; what it finds is added to
# this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13 (>= 3.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# debian-layout.cmake strips the programs.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian-layout.cmake)
set(QORL_SOURCE_DIR ${PROJECT_SOURCE_DIR})  # for debian-layout.cmake
include(CPack)
