# Installation and the Debian package: the programs, lower-case links to them
# (commands are typed in small letters) and their manual pages.
include(GNUInstallDirs)

install(TARGETS QEB QOJ RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/QEB.1 man/QOJ.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The links are made in the build tree and installed as links, so that a
# staged install (DESTDIR, CPack) gets them too.
set(zx81_links ${CMAKE_CURRENT_BINARY_DIR}/links)
file(MAKE_DIRECTORY ${zx81_links}/bin ${zx81_links}/man1)
foreach(program QEB QOJ)
  string(TOLOWER ${program} link)
  file(CREATE_LINK ${program} ${zx81_links}/bin/${link} SYMBOLIC)
  file(CREATE_LINK ${program}.1 ${zx81_links}/man1/${link}.1 SYMBOLIC)
  install(FILES ${zx81_links}/bin/${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${zx81_links}/man1/${link}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's version is the project's, the one that --version prints.
set(CPACK_PACKAGE_NAME zx81-tape)
set(CPACK_PACKAGE_CONTACT "ZX81 tape team <zx81-tape@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZX81 cassette tapes to P images and back")
set(CPACK_PACKAGE_DESCRIPTION "\
QEB decodes the recording of a ZX81 SAVE, a sound file (WAV, FLAC, AIFF and
more) or a raw tape signal, into the P image that ZX81 emulators load. QOJ encodes a P image into the tape signal that a real ZX81
loads from its EAR socket.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)  # the debugging information stays in the build tree
# The libraries the programs are linked with become the package's Depends;
# the sound libraries, which QEB loads when it meets a sound file, are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsndfile1, libsoxr0")
include(CPack)
