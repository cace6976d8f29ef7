# Installation and the Debian package: the programs, lower-case links to them
# (commands are typed in small letters), their manual pages, the licence and
# the changelog.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME zx81-tape)
set(zx81_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})

install(TARGETS QEB QOJ RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Pages and changelog compressed as Debian ships them; -n leaves the name and
# time out, so that every build makes the same bytes.
find_program(GZIP gzip REQUIRED)
set(zx81_man1 ${CMAKE_CURRENT_BINARY_DIR}/man1)
set(zx81_doc ${CMAKE_CURRENT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${zx81_man1} ${zx81_doc})
function(zx81_compress source compressed)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${compressed}
                     DEPENDS ${source} VERBATIM)
endfunction()
zx81_compress(man/QEB.1 ${zx81_man1}/QEB.1.gz)
zx81_compress(man/QOJ.1 ${zx81_man1}/QOJ.1.gz)
zx81_compress(changelog ${zx81_doc}/changelog.gz)
add_custom_target(compressed_docs ALL DEPENDS ${zx81_man1}/QEB.1.gz ${zx81_man1}/QOJ.1.gz ${zx81_doc}/changelog.gz)
install(FILES ${zx81_man1}/QEB.1.gz ${zx81_man1}/QOJ.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file in Debian's machine-readable form, made from LICENSE so
# that the licence stands in one place: its notice, then its terms as one
# indented field, paragraphs parted by " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
file(READ LICENSE zx81_license)
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)\n\n(.*)" zx81_notice "${zx81_license}")
set(zx81_holders ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" zx81_terms)
string(REPLACE "\n\n" "\n.\n" zx81_terms "${zx81_terms}")
string(REPLACE "\n" "\n " zx81_terms "${zx81_terms}")
file(CONFIGURE OUTPUT ${zx81_doc}/copyright CONTENT "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${zx81_holders}
License: Expat
 ${zx81_terms}
")
install(FILES ${zx81_doc}/copyright ${zx81_doc}/changelog.gz DESTINATION ${zx81_docdir})

# The links are made in the build tree and installed as links, so that a
# staged install (DESTDIR, CPack) gets them too.
set(zx81_links ${CMAKE_CURRENT_BINARY_DIR}/links)
file(MAKE_DIRECTORY ${zx81_links}/bin ${zx81_links}/man1)
foreach(program QEB QOJ)
  string(TOLOWER ${program} link)
  file(CREATE_LINK ${program} ${zx81_links}/bin/${link} SYMBOLIC)
  file(CREATE_LINK ${program}.1.gz ${zx81_links}/man1/${link}.1.gz SYMBOLIC)
  install(FILES ${zx81_links}/bin/${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${zx81_links}/man1/${link}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's version is the project's, the one that --version prints; a
# version without a Debian revision makes a native package, whose changelog
# is changelog.gz. Its maintainer is whoever builds it.
set(ZX81_PACKAGE_MAINTAINER "zx81-tape developers <zx81-tape@users.noreply.github.com>"
    CACHE STRING "The Debian package's Maintainer field: who builds it, as Name <address>")
set(CPACK_PACKAGE_CONTACT ${ZX81_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZX81 cassette tapes to P images and back")
set(CPACK_PACKAGE_DESCRIPTION "\
QEB decodes the recording of a ZX81 SAVE, a sound file (WAV, FLAC, AIFF and
more) or a raw tape signal, into the P image that ZX81 emulators load. QOJ
encodes a P image into the tape signal that a real ZX81 loads from its EAR
socket.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)  # the debugging information stays in the build tree
# The libraries the programs are linked with become the package's Depends;
# the sound libraries, which are loaded when a run meets a sound file or the
# sound card, and libpng, loaded when QEB --screen writes a picture, are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsndfile1, libsoxr0, libasound2, libpng16-16")
include(CPack)
