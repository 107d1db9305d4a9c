# What an installation holds besides the programs (manual pages, bash
# completion, AppStream metadata, the translations, the Debian documents),
# and the Debian package: `cpack -G DEB` in the build directory, or
# scripts/package.sh.

# Manual pages: written in scdoc, turned into roff at build time, with the
# programs, into BUILD/man/man1 (so that MANPATH=BUILD/man: finds them).
find_program(QUENNET_SCDOC scdoc)
set(QUENNET_MAN_PAGES quennet-cli quennet-share-server)
if(QUENNET_APP)
  list(APPEND QUENNET_MAN_PAGES quennet)
endif()
if(QUENNET_SCDOC)
  set(man_outputs)
  foreach(page ${QUENNET_MAN_PAGES})
    set(source ${PROJECT_SOURCE_DIR}/res/man/${page}.1.scd)
    set(roff ${PROJECT_BINARY_DIR}/man/man1/${page}.1)
    add_custom_command(OUTPUT ${roff} ${roff}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man1
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${QUENNET_SCDOC} ${source} ${roff}
      # -n: no name or time stamp inside, so that rebuilds give the same bytes.
      COMMAND sh -c "gzip -9n < \"$0\" > \"$0.gz\"" ${roff}
      DEPENDS ${source}
      COMMENT "Manual page ${page}(1)"
      VERBATIM)
    list(APPEND man_outputs ${roff}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_outputs})
  # A program built on its own (scripts/run.sh builds three) comes with its page.
  foreach(page ${QUENNET_MAN_PAGES})
    add_dependencies(${page} man_pages)
  endforeach()
  install(FILES ${man_outputs} DESTINATION share/man/man1)
else()
  message(WARNING "scdoc not found: the manual pages are neither built nor installed")
endif()

install(TARGETS quennet-share-server RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/res/bash-completion/quennet-cli DESTINATION share/bash-completion/completions)
# Where Debian's zsh and fish look for the completions packages bring.
install(FILES ${PROJECT_SOURCE_DIR}/res/zsh-completion/_quennet-cli DESTINATION share/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/res/fish-completion/quennet-cli.fish DESTINATION share/fish/vendor_completions.d)
if(QUENNET_APP)
  set(QUENNET_APPSTREAM_ID org.example.quennet CACHE STRING "The AppStream component id")
  install(FILES ${PROJECT_SOURCE_DIR}/res/quennet.metainfo.xml
          DESTINATION share/metainfo RENAME ${QUENNET_APPSTREAM_ID}.metainfo.xml)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/lang/ DESTINATION share/quennet/lang)
endif()

# Debian wants the copyright and the changelog (compressed) beside every package.
set(changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/res/debian/changelog ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/res/debian/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/res/debian/copyright ${changelog_gz} DESTINATION share/doc/quennet)

if(NOT DEFINED QUENNET_CONTACT_EMAIL)
  set(QUENNET_CONTACT_EMAIL "quennet@example.org")
endif()
if(NOT DEFINED QUENNET_HOME_PAGE)
  set(QUENNET_HOME_PAGE "https://quennet.example.org/")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quennet)
set(CPACK_PACKAGE_VENDOR "The Quennet authors")
set(CPACK_PACKAGE_CONTACT "The Quennet authors <${QUENNET_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download the files of a publicly shared folder")
# Debian wants the long description wrapped; CPack indents each line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quennet lists a publicly shared folder of an HTTP storage service,"
  "sub-folders included, and downloads the files you pick, two at a time,"
  "recreating the sub-folders and never overwriting a file."
  ""
  "It comes as a desktop program (quennet) and a terminal front end for"
  "scripts (quennet-cli, with JSON output), and carries a small sample"
  "storage service (quennet-share-server) to try them on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The build's umask must not decide what the package's folders allow.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUENNET_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (standard buttons, the folder browser) in the user's language.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# The Simplified Chinese translation needs a font with its characters.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
