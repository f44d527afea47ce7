# The editor's embedded artwork and fonts, and the program that draws the
# artwork. The PNGs under resources/ are checked in, so an ordinary build only
# embeds them; quillmere-artwork is built on request to regenerate them:
#   cmake --build <dir> --target quillmere-artwork
#   <dir>/quillmere-artwork_artefacts/<config>/quillmere-artwork resources
get_filename_component(QUILLMERE_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources" ABSOLUTE)

# The file names give the BinaryData identifiers (knob_cap.png -> knob_cap_png,
# OpenSans-Light.ttf -> OpenSansLight_ttf).
set(QUILLMERE_RESOURCE_FILES
  ${QUILLMERE_RESOURCE_DIR}/background.png
  ${QUILLMERE_RESOURCE_DIR}/knob_cap.png
  ${QUILLMERE_RESOURCE_DIR}/knob_shadow.png
  ${QUILLMERE_RESOURCE_DIR}/fader_cap.png
  ${QUILLMERE_RESOURCE_DIR}/switch_horizontal.png
  ${QUILLMERE_RESOURCE_DIR}/switch_vertical.png
  ${QUILLMERE_RESOURCE_DIR}/lamp_base.png
  ${QUILLMERE_RESOURCE_DIR}/fonts/OpenSans-Light.ttf
  ${QUILLMERE_RESOURCE_DIR}/fonts/OpenSans-Regular.ttf
  ${QUILLMERE_RESOURCE_DIR}/fonts/OpenSans-Semibold.ttf)

juce_add_binary_data(QuillmereResources
  NAMESPACE BinaryData
  HEADER_NAME BinaryData.h
  SOURCES ${QUILLMERE_RESOURCE_FILES})

# JUCE's rule depends only on the list of names; make a changed image or font
# re-embed too.
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_QuillmereResources/JuceLibraryCode/BinaryData1.cpp"
  APPEND
  DEPENDS ${QUILLMERE_RESOURCE_FILES})

set_target_properties(QuillmereResources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The artwork generator: not part of the default build.
juce_add_console_app(quillmere-artwork PRODUCT_NAME "quillmere-artwork" VERSION 1.0.0)
set_target_properties(quillmere-artwork PROPERTIES EXCLUDE_FROM_ALL TRUE)
target_sources(quillmere-artwork PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tools/artwork/ArtworkGenerator.cpp)
target_compile_definitions(quillmere-artwork PRIVATE
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  QUILLMERE_DEFAULT_FONT_DIR="${QUILLMERE_RESOURCE_DIR}/fonts")
target_link_libraries(quillmere-artwork PRIVATE
  juce::juce_graphics
  juce::juce_core
  juce::juce_recommended_config_flags)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../tools/artwork/ArtworkGenerator.cpp
  PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wno-missing-field-initializers")
