# The plug-in editor: look-and-feel, controls, dialogs, window sizing.
set(QUILLMERE_EDITOR_SOURCES
  editor/EmbeddedResources.cpp
  editor/LookAndFeel.cpp
  editor/Controls.cpp
  editor/Dialogs.cpp
  editor/WindowSizing.cpp
  editor/SoundExportJob.cpp
  editor/PluginEditor.cpp)

target_sources(Quillmere PRIVATE ${QUILLMERE_EDITOR_SOURCES})
set_source_files_properties(${QUILLMERE_EDITOR_SOURCES}
  PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wno-missing-field-initializers")

# The artwork and fonts; without them the editor still builds and draws its
# vector parts with the framework's default font.
if(TARGET QuillmereResources)
  target_link_libraries(Quillmere PRIVATE QuillmereResources)
  target_compile_definitions(Quillmere PRIVATE QUILLMERE_HAS_RESOURCES=1)
endif()

# quillmere-snapshot --width 1530 out.png: renders the editor to a PNG with
# no display needed.
add_executable(quillmere-snapshot ${CMAKE_SOURCE_DIR}/tools/snapshot/SnapshotMain.cpp)
target_link_libraries(quillmere-snapshot PRIVATE quillmere_shared quillmere_warnings)
