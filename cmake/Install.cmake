# Installing for the current user, and the release bundle (Linux).
#
#   cmake --install build --prefix ~/.local
#     VST3 -> ~/.vst3 and LV2 -> ~/.lv2 (where hosts look, whatever the
#     prefix), the Standalone, quillmere-render and quillmere-vstpreset ->
#     <prefix>/bin, the factory presets -> the user's preset root without
#     replacing any file that exists, and as .vstpreset files ->
#     ~/.vst3/presets/Pellowick/Quillmere. Everything added is recorded for uninstalling:
#   cmake --build build --target uninstall-user    (or scripts/uninstall-user.sh)
#
#   cmake --build build --target package
#     Quillmere-<version>-Linux-<arch>.tar.gz: bin/, lib/vst3/, lib/lv2/,
#     share/Quillmere/presets/ and install-user.sh / uninstall-user.sh, which
#     install from the unpacked folder the same way.
#
#   cpack -G DEB --config build/CPackConfig.cmake
#     quillmere_<version>_<arch>.deb: the system tree under /usr.
#
# Both ways go through scripts/install-user.sh, so one piece of code decides
# what may be replaced and what is recorded.
if(APPLE OR WIN32)
  return()
endif()

get_filename_component(QUILLMERE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The per-user installation. Its own component, so that the package below
# never writes into the packaging user's home.
install(CODE "
  if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
    message(FATAL_ERROR \"Quillmere installs into the user's plug-in folders and ignores DESTDIR; use the package target for a staged copy.\")
  endif()
  execute_process(
    COMMAND bash \"${QUILLMERE_ROOT}/scripts/install-user.sh\"
      --prefix \"\${CMAKE_INSTALL_PREFIX}\"
      --vst3 \"$<GENEX_EVAL:$<TARGET_PROPERTY:Quillmere_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\"
      --lv2 \"$<GENEX_EVAL:$<TARGET_PROPERTY:Quillmere_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>\"
      --presets \"${QUILLMERE_ROOT}/presets\"
      --program \"$<TARGET_FILE:Quillmere_Standalone>\"
      --program \"$<TARGET_FILE:quillmere-render>\"
      --program \"$<TARGET_FILE:quillmere-vstpreset>\"
    RESULT_VARIABLE quillmere_status)
  if(NOT quillmere_status EQUAL 0)
    message(FATAL_ERROR \"install-user.sh failed (\${quillmere_status})\")
  endif()
" COMPONENT User)

add_custom_target(uninstall-user
  COMMAND bash "${QUILLMERE_ROOT}/scripts/uninstall-user.sh"
  COMMENT "Removing what the per-user install added"
  USES_TERMINAL)

# The system tree (component Release, left out of a plain `cmake --install`
# by EXCLUDE_FROM_ALL): what belongs under a prefix such as /usr, e.g.
#   DESTDIR=stage cmake --install build --component Release --prefix /usr
# A plug-in is loaded, never run: its library is not executable.
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Quillmere_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>" DESTINATION lib/vst3
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT Release EXCLUDE_FROM_ALL)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Quillmere_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>" DESTINATION lib/lv2
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT Release EXCLUDE_FROM_ALL)
install(PROGRAMS "$<TARGET_FILE:Quillmere_Standalone>" "$<TARGET_FILE:quillmere-render>"
  "$<TARGET_FILE:quillmere-vstpreset>" DESTINATION bin
  COMPONENT Release EXCLUDE_FROM_ALL)
install(FILES "${QUILLMERE_ROOT}/packaging/quillmere.desktop" DESTINATION share/applications
  COMPONENT Release EXCLUDE_FROM_ALL)
install(FILES "${QUILLMERE_ROOT}/resources/icon.png" DESTINATION share/icons/hicolor/256x256/apps
  RENAME quillmere.png COMPONENT Release EXCLUDE_FROM_ALL)
# Manual pages, compressed the way Debian ships them (gzip -9n: no name or
# time stamp, so the same page gives the same bytes).
set(QUILLMERE_MAN_PAGES Quillmere quillmere-render quillmere-vstpreset)
set(QUILLMERE_MAN_GZ "")
foreach(page ${QUILLMERE_MAN_PAGES})
  set(gz "${CMAKE_BINARY_DIR}/man/${page}.1.gz")
  add_custom_command(OUTPUT "${gz}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND sh -c "gzip -9n -c '${QUILLMERE_ROOT}/packaging/${page}.1' > '${gz}'"
    DEPENDS "${QUILLMERE_ROOT}/packaging/${page}.1" VERBATIM)
  list(APPEND QUILLMERE_MAN_GZ "${gz}")
endforeach()
add_custom_target(quillmere-man-pages ALL DEPENDS ${QUILLMERE_MAN_GZ})
install(FILES ${QUILLMERE_MAN_GZ} DESTINATION share/man/man1 COMPONENT Release EXCLUDE_FROM_ALL)
# Stripped when the install is asked to (cpack does, through CPACK_STRIP_FILES):
# the bundles and programs are installed as files, which CMake itself never strips.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    foreach(f lib/vst3/Quillmere.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/Quillmere.so
              lib/lv2/Quillmere.lv2/libQuillmere.so bin/Quillmere bin/quillmere-render bin/quillmere-vstpreset)
      if(EXISTS \"\${root}/\${f}\")
        execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note
          \"\${root}/\${f}\" RESULT_VARIABLE stripped)
        if(NOT stripped EQUAL 0)
          message(FATAL_ERROR \"strip failed on \${f}\")
        endif()
      endif()
    endforeach()
  endif()
" COMPONENT Release EXCLUDE_FROM_ALL)

# The release tarball adds (component Bundle) the factory presets and the
# per-user installer at its top, which install from the unpacked folder.
if(IS_DIRECTORY "${QUILLMERE_ROOT}/presets")
  install(DIRECTORY "${QUILLMERE_ROOT}/presets/" DESTINATION share/Quillmere/presets
    COMPONENT Bundle EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.xml")
endif()
install(PROGRAMS "${QUILLMERE_ROOT}/scripts/install-user.sh" "${QUILLMERE_ROOT}/scripts/uninstall-user.sh"
  DESTINATION . COMPONENT Bundle EXCLUDE_FROM_ALL)

# The Debian package adds (component DebianDoc) its copyright and changelog.
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/debian-doc/changelog.gz"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/debian-doc"
  COMMAND sh -c "gzip -9n -c '${QUILLMERE_ROOT}/packaging/changelog' > '${CMAKE_BINARY_DIR}/debian-doc/changelog.gz'"
  DEPENDS "${QUILLMERE_ROOT}/packaging/changelog" VERBATIM)
add_custom_target(quillmere-debian-doc ALL DEPENDS "${CMAKE_BINARY_DIR}/debian-doc/changelog.gz")
install(FILES "${QUILLMERE_ROOT}/packaging/copyright" "${CMAKE_BINARY_DIR}/debian-doc/changelog.gz"
  DESTINATION share/doc/quillmere COMPONENT DebianDoc EXCLUDE_FROM_ALL)

#   cpack --config build/CPackConfig.cmake            the tarball
#   cpack -G DEB --config build/CPackConfig.cmake     quillmere_<version>_<arch>.deb
# both into build/package (-B elsewhere), where cpack also leaves its
# staging folder, rather than into whatever folder it was run from.
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGE_NAME "Quillmere")
set(CPACK_PACKAGE_VENDOR "Pellowick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "Quillmere-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR "TGZ")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Release Bundle)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_NAME "quillmere")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pellowick <packages@pellowick.com>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pellowick.com")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X libraries (the window) and JACK (the Standalone's
# audio) at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ardour | lv2-host")
# The summary, then the long description; cpack indents it and marks the
# empty line as Debian's paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "percussion and tonal synthesizer (VST3, LV2, standalone)
Quillmere is a synthesizer for kicks, drums and tones: four one-shot voices
with six sound models, pitch sweep, tone filters that follow the envelope,
fold, distortion and rate reduction, a tempo-synced stereo delay, an LFO
with sample-and-hold and an arpeggiator, with a library of factory presets.

This package has the VST3 plug-in, the LV2 plug-in, the standalone program
(JACK or ALSA) and quillmere-render, which renders sounds and drum kits
from the command line.")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackPerGenerator.cmake")
include(CPack)
