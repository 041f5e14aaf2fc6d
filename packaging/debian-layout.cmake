# Run by CPack on the staged tree, before the package is made: what Debian
# asks of a package's files beyond what `make install` puts in place.
#  - the programs stripped as Debian strips them (the .comment section too);
#  - the manual pages compressed, with no name or time in the gzip header;
#  - /usr/share/doc/qorl/copyright, which holds the licence (so the
#    LICENSE copy goes), and a compressed changelog;
#  - lintian overrides for the sample drive's read-me files and for a
#    spelling "error" read across two strings of the programs.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
if(NOT EXISTS "${doc}/LICENSE")
  message(FATAL_ERROR "debian-layout.cmake: no staged tree at ${root}")
endif()

function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(GLOB programs "${root}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND strip --remove-section=.comment
                          --remove-section=.note --strip-unneeded "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB man_pages "${root}/share/man/man1/*.1")
foreach(page ${man_pages})
  compress("${page}")
endforeach()

file(READ "${doc}/LICENSE" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" licence "${licence}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: 2026 The QORL developers
License: Expat
 ${licence}")
file(REMOVE "${doc}/LICENSE")

# A native package's changelog, in Debian's format.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
compress("${doc}/changelog")

# The read-me files of the sample drive are part of the drive, there to show
# that qorl passes them over; they are no documentation of the package.
file(WRITE "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
"# The sample drive's read-me files are data, not documentation.
${CPACK_PACKAGE_NAME}: package-contains-documentation-outside-usr-share-doc [usr/share/qorl/sample/*]
# No message holds \"ofthe\": lintian reads it across packed strings.
${CPACK_PACKAGE_NAME}: spelling-error-in-binary ofthe of the [usr/bin/*]
")
