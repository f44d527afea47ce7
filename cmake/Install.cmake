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

# The release bundle's content: left out of a plain `cmake --install`
# (EXCLUDE_FROM_ALL), packaged by CPack.
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Quillmere_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>" DESTINATION lib/vst3
  USE_SOURCE_PERMISSIONS COMPONENT Release EXCLUDE_FROM_ALL)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Quillmere_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>" DESTINATION lib/lv2
  USE_SOURCE_PERMISSIONS COMPONENT Release EXCLUDE_FROM_ALL)
install(PROGRAMS "$<TARGET_FILE:Quillmere_Standalone>" "$<TARGET_FILE:quillmere-render>"
  "$<TARGET_FILE:quillmere-vstpreset>" DESTINATION bin
  COMPONENT Release EXCLUDE_FROM_ALL)
if(IS_DIRECTORY "${QUILLMERE_ROOT}/presets")
  install(DIRECTORY "${QUILLMERE_ROOT}/presets/" DESTINATION share/Quillmere/presets
    COMPONENT Release EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.xml")
endif()
install(PROGRAMS "${QUILLMERE_ROOT}/scripts/install-user.sh" "${QUILLMERE_ROOT}/scripts/uninstall-user.sh"
  DESTINATION . COMPONENT Release EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME "Quillmere")
set(CPACK_PACKAGE_VENDOR "Pellowick")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "Quillmere-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR "TGZ")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Release)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
