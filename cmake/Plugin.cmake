# The plug-in: VST3, LV2 and Standalone on Linux; AU, VST3 and Standalone on
# macOS; VST3 and Standalone on Windows.
set(QUILLMERE_LV2_URI "https://pellowick.com/plugins/quillmere")

if(APPLE)
  set(QUILLMERE_FORMATS AU VST3 Standalone)
elseif(WIN32)
  set(QUILLMERE_FORMATS VST3 Standalone)
else()
  set(QUILLMERE_FORMATS VST3 LV2 Standalone)
endif()

juce_add_plugin(Quillmere
  COMPANY_NAME "Pellowick"
  COMPANY_WEBSITE "https://pellowick.com"
  PRODUCT_NAME "Quillmere"
  VERSION ${PROJECT_VERSION}
  PLUGIN_MANUFACTURER_CODE Pwck
  PLUGIN_CODE Qmre
  IS_SYNTH TRUE
  NEEDS_MIDI_INPUT TRUE
  NEEDS_MIDI_OUTPUT FALSE
  IS_MIDI_EFFECT FALSE
  EDITOR_WANTS_KEYBOARD_FOCUS FALSE
  COPY_PLUGIN_AFTER_BUILD FALSE
  FORMATS ${QUILLMERE_FORMATS}
  AU_EXPORT_PREFIX Quillmere
  AU_MAIN_TYPE kAudioUnitType_MusicDevice
  VST3_CATEGORIES Instrument Drum Synth
  LV2URI ${QUILLMERE_LV2_URI}
  BUNDLE_ID com.pellowick.quillmere)

target_sources(Quillmere PRIVATE
  plugin/PluginProcessor.cpp
  plugin/ParameterLayout.cpp)

# One note of a sound on an engine of its own, for dragging and exporting
# sounds. No framework in it, so the hosting tests link it beside their own
# copy of JUCE and render what the hosted plug-in should have written.
add_library(quillmere_oneshot STATIC plugin/OneShotRender.cpp)
target_include_directories(quillmere_oneshot PUBLIC ${CMAKE_SOURCE_DIR}/plugin)
target_link_libraries(quillmere_oneshot PUBLIC quillmere_engine PRIVATE quillmere_warnings quillmere_flags)

target_include_directories(Quillmere PUBLIC
  ${CMAKE_SOURCE_DIR}/plugin
  ${CMAKE_SOURCE_DIR}/library
  ${CMAKE_SOURCE_DIR}/editor)

target_compile_definitions(Quillmere PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  # The Standalone offers JACK beside ALSA, so it can be patched to other
  # programs on a JACK or PipeWire system. Its JACK device is our own
  # (standalone/JackDevice.cpp, with a MIDI input), so the framework's, which
  # has audio ports only, is left out.
  JUCE_ALSA=1
  JUCE_JACK=0
  # Debian's JUCE ignores LV2URI given to juce_add_plugin.
  JucePlugin_LV2URI="${QUILLMERE_LV2_URI}")

target_link_libraries(Quillmere
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_gui_basics
    # For the render tool's spectrogram. Compiled here once with the other
    # modules; the plug-in binaries do not pull it in, since they call none of it.
    juce::juce_dsp
  PUBLIC
    quillmere_engine
    quillmere_oneshot
    juce::juce_recommended_config_flags)

# Tools and tests link the shared code the formats are built from, with its
# include paths and definitions, so JUCE's modules are compiled only once.
add_library(quillmere_shared INTERFACE)
target_link_libraries(quillmere_shared INTERFACE Quillmere)
target_include_directories(quillmere_shared INTERFACE $<TARGET_PROPERTY:Quillmere,INCLUDE_DIRECTORIES>)
target_compile_definitions(quillmere_shared INTERFACE $<TARGET_PROPERTY:Quillmere,COMPILE_DEFINITIONS>)

# Our own sources get the project's warnings; JUCE's module sources in the
# same target are left alone.
set_source_files_properties(plugin/PluginProcessor.cpp plugin/ParameterLayout.cpp
  PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wno-missing-field-initializers")

# The preset library, folders, settings and sound files.
set(QUILLMERE_LIBRARY_SOURCES library/PluginPaths.cpp library/PluginSettings.cpp library/Presets.cpp
  library/StateXml.cpp library/FactoryLibrary.cpp library/VstPresetFile.cpp library/SoundFile.cpp)
target_sources(Quillmere PRIVATE ${QUILLMERE_LIBRARY_SOURCES})
set_source_files_properties(${QUILLMERE_LIBRARY_SOURCES}
  PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wno-missing-field-initializers")

# The editor and its embedded artwork.
include(${CMAKE_SOURCE_DIR}/cmake/Resources.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/Editor.cmake)

# The factory presets, compiled in: the plug-in writes them into a user's
# empty preset folder and falls back on them when it cannot.
file(GLOB_RECURSE QUILLMERE_FACTORY_PRESET_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/presets/*.xml")
set(QUILLMERE_FACTORY_PRESET_SOURCE "${CMAKE_BINARY_DIR}/generated/FactoryPresetData.cpp")
add_custom_command(
  OUTPUT "${QUILLMERE_FACTORY_PRESET_SOURCE}"
  COMMAND ${CMAKE_COMMAND} -DPRESET_DIR=${CMAKE_SOURCE_DIR}/presets -DOUTPUT=${QUILLMERE_FACTORY_PRESET_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedPresets.cmake
  DEPENDS ${QUILLMERE_FACTORY_PRESET_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedPresets.cmake
  COMMENT "Embedding the factory presets"
  VERBATIM)
target_sources(Quillmere PRIVATE "${QUILLMERE_FACTORY_PRESET_SOURCE}")

# The LV2 library's entry point is our own (plugin/Lv2Entry.cpp): it wraps
# the framework's descriptor so that a host hears every parameter value when
# it activates an instance and when it asks for them. The framework's
# function gives up its exported name for it, in the framework's LV2 source
# only (the other formats compile that file empty).
if(TARGET Quillmere_LV2)
  target_sources(Quillmere_LV2 PRIVATE plugin/Lv2Entry.cpp)
  set_source_files_properties(plugin/Lv2Entry.cpp
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wno-missing-field-initializers")
  set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
    PROPERTIES COMPILE_DEFINITIONS "lv2_descriptor=quillmere_framework_lv2_descriptor")
endif()

# The Linux Standalone is our own application around the framework's window:
# it adds the JACK device type with a MIDI input port. libjack is opened at run
# time, so the program still starts where no JACK library or server exists.
if(TARGET Quillmere_Standalone AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QUILLMERE_STANDALONE_SOURCES standalone/StandaloneApp.cpp standalone/JackDevice.cpp)
  target_sources(Quillmere_Standalone PRIVATE ${QUILLMERE_STANDALONE_SOURCES})
  target_compile_definitions(Quillmere_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
  target_link_libraries(Quillmere_Standalone PRIVATE ${CMAKE_DL_LIBS})
  set_source_files_properties(${QUILLMERE_STANDALONE_SOURCES}
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wno-missing-field-initializers")
endif()
