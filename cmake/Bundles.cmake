# What the plug-in bundles carry besides the binary, made after each link.
if(APPLE OR WIN32)
  return()
endif()

# Debian's interpreter: the bundle tests import its jack and numpy modules,
# and the build steps below need nothing beyond the standard library.
find_program(QUILLMERE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# LV2: the factory presets as LV2 presets, and the corrections the LV2
# schemas ask of the TTL files that JUCE's helper writes. POST_BUILD steps run
# in the order they are added, so this one follows the helper's on every link;
# a changed preset or script relinks the bundle (LINK_DEPENDS) so that it runs.
if(TARGET Quillmere_LV2)
  set(QUILLMERE_LV2_FINISHER "${CMAKE_SOURCE_DIR}/tools/lv2/finish_lv2_bundle.py")
  file(GLOB_RECURSE QUILLMERE_FACTORY_PRESETS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/presets/*.xml")
  set(_labels "${CMAKE_BINARY_DIR}/lv2-value-labels.tsv")
  add_custom_command(TARGET Quillmere_LV2 POST_BUILD
    COMMAND sh -c "'$<TARGET_FILE:quillmere-value-labels>' > '${_labels}'"
    COMMAND "${QUILLMERE_PYTHON}" "${QUILLMERE_LV2_FINISHER}"
      --bundle "$<TARGET_FILE_DIR:Quillmere_LV2>"
      --presets "${CMAKE_SOURCE_DIR}/presets"
      --uri "${QUILLMERE_LV2_URI}"
      --labels "${_labels}"
    COMMENT "Adding the factory presets and the value names to Quillmere.lv2 and correcting its TTL files"
    VERBATIM)
  add_dependencies(Quillmere_LV2 quillmere-value-labels)
  set_property(TARGET Quillmere_LV2 APPEND PROPERTY LINK_DEPENDS
    "${QUILLMERE_LV2_FINISHER}" ${QUILLMERE_FACTORY_PRESETS} "$<TARGET_FILE:quillmere-value-labels>")
endif()

# VST3: the editor's picture for hosts that show one, at the design size
# (scale 1) and twice that, named after the processor's class ID. JUCE
# derives that ID from two fixed words and the manufacturer and plug-in codes.
if(TARGET Quillmere_VST3 AND TARGET quillmere-snapshot)
  string(HEX "Pwck" _manufacturer)
  string(HEX "Qmre" _plugin)
  string(TOUPPER "ABCDEF019182FAEB${_manufacturer}${_plugin}" QUILLMERE_VST3_CLASS_ID)
  set(_snapshots "$<GENEX_EVAL:$<TARGET_PROPERTY:Quillmere_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>/Contents/Resources/Snapshots")
  # The editor shows the default preset, read from a scratch home so that the
  # build never touches the builder's own preset folder or settings. The
  # picture needs no display; the framework would open ":0.0" when DISPLAY is
  # unset, so it gets a name no X library accepts.
  set(_home "${CMAKE_BINARY_DIR}/snapshot-home")
  add_dependencies(Quillmere_VST3 quillmere-snapshot)
  add_custom_command(TARGET Quillmere_VST3 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_home}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${CMAKE_SOURCE_DIR}/presets" "${_home}/.config/Pellowick/Quillmere/Presets"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_snapshots}"
    COMMAND "${CMAKE_COMMAND}" -E env "HOME=${_home}" "DISPLAY=none"
      "$<TARGET_FILE:quillmere-snapshot>" --scale 1 "${_snapshots}/${QUILLMERE_VST3_CLASS_ID}_snapshot.png"
    COMMAND "${CMAKE_COMMAND}" -E env "HOME=${_home}" "DISPLAY=none"
      "$<TARGET_FILE:quillmere-snapshot>" --scale 2 "${_snapshots}/${QUILLMERE_VST3_CLASS_ID}_snapshot_2.0x.png"
    COMMENT "Drawing the VST3 snapshots of the editor"
    VERBATIM)
endif()
