# Installing (cmake --install) and the Debian package (cpack -G DEB).
#
# Everything is laid out as a Debian package wants it, so that the .deb is
# just the installed tree: programs in bin, compressed manual pages, and the
# README, copyright and changelog under share/doc/sealkit.
include(GNUInstallDirs)

set(SEALKIT_MAINTAINER "The SEALKIT developers <sealkit@users.noreply.example.org>")
set(SEALKIT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})

# Debian's policy wants every directory 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS sealkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET sealkit-pgp)
  install(TARGETS sealkit-pgp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# gzip -n leaves out the name and time, so the same source gives the same
# package bytes.
find_program(SEALKIT_GZIP gzip REQUIRED)
set(SEALKIT_GZIPPED)
function(sealkit_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${SEALKIT_GZIP} -9n -c ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(SEALKIT_GZIPPED ${SEALKIT_GZIPPED} ${output} PARENT_SCOPE)
endfunction()

set(SEALKIT_PKG_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${SEALKIT_PKG_DIR})
foreach(page sealkit.1 sealkit-pgp.1)
  sealkit_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${SEALKIT_PKG_DIR}/${page}.gz)
  install(FILES ${SEALKIT_PKG_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The changelog carries the version from project() and the date of the
# build (SOURCE_DATE_EPOCH when set, for reproducible builds).
string(TIMESTAMP SEALKIT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${SEALKIT_PKG_DIR}/changelog
"${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${SEALKIT_MAINTAINER}  ${SEALKIT_CHANGELOG_DATE}
")
sealkit_gzip(${SEALKIT_PKG_DIR}/changelog ${SEALKIT_PKG_DIR}/changelog.gz)

# Debian's machine-readable copyright format, with the licence text of
# LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE SEALKIT_LICENSE_TEXT)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" SEALKIT_COPYRIGHT_LINE "${SEALKIT_LICENSE_TEXT}")
set(SEALKIT_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" SEALKIT_LICENSE_BODY
       "${SEALKIT_LICENSE_TEXT}")
string(REGEX REPLACE "\n+$" "" SEALKIT_LICENSE_BODY "${SEALKIT_LICENSE_BODY}")
# In a copyright file the licence text is indented and blank lines are ".".
string(REPLACE "\n\n" "\n.\n" SEALKIT_LICENSE_BODY "${SEALKIT_LICENSE_BODY}")
string(REPLACE "\n" "\n " SEALKIT_LICENSE_BODY "${SEALKIT_LICENSE_BODY}")
file(WRITE ${SEALKIT_PKG_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${SEALKIT_MAINTAINER}

Files: *
Copyright: ${SEALKIT_COPYRIGHT}
License: Expat

License: Expat
 ${SEALKIT_LICENSE_BODY}
")

add_custom_target(sealkit_install_files ALL DEPENDS ${SEALKIT_GZIPPED})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${SEALKIT_PKG_DIR}/copyright
              ${SEALKIT_PKG_DIR}/changelog.gz
        DESTINATION ${SEALKIT_DOC_DIR})
# The README's links lead into docs/: the pages go with it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${SEALKIT_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.md")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SEALKIT_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SEALKIT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; gpg and gpg1 are run, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnupg, gnupg1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen console PGP front end for offline mail")
# CPack puts the summary first; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"SEALKIT runs as the external message editor of an offline mail reader.
A one-key menu on an 80x25 console encrypts, signs or clear-signs the
reply, decrypts a PGP message quoted in it, adds and posts public keys,
lists the keyring, and runs the user's editor and spell checker.
.
sealkit-pgp accepts PGP 2.6 command lines and does the work with GnuPG.")
include(CPack)
