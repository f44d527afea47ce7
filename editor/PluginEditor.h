#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "EmbeddedResources.h"
#include "LookAndFeel.h"
#include "SoundExportJob.h"
#include "WindowSizing.h"

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The plug-in window: a 1530 x 1050 bitmap panel scaled as a whole to the
// window width, one control per parameter, a preset bar, an About panel and
// a save dialog. Every child keeps its canvas bounds; resizing only changes
// their common scale transform.
//
// The preset name is also where the sound leaves the window: a click opens
// the preset menu (which can export the sound as a WAV file), a drag takes
// the sound out as a WAV file to whatever accepts files.
class QuillmereAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      private juce::ComponentPeer::VBlankListener,
                                      private juce::ChangeListener
{
public:
    static constexpr int designWidth = WindowSizing::designWidth;
    static constexpr int designHeight = WindowSizing::designHeight;
    // hoveredParameter when no attached control is under the mouse.
    static constexpr int noParameter = Quillmere::kNumParameters;

    explicit QuillmereAudioProcessorEditor(QuillmereAudioProcessor& processor);
    ~QuillmereAudioProcessorEditor() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void setScaleFactor(float newScale) override;
    void parentHierarchyChanged() override;
    // Reads the voices' activity, the LFO and the hovered parameter's value
    // into the lamps and the read-out; repaints only what changed. Runs at
    // the start of each of the window's frames (onVBlank).
    void refreshReadouts();

    void attachParam(juce::Slider& slider, int index);
    void attachParam(juce::ToggleButton& button, int index);

    void setSizeLimits(float scale);
    void fitToLimits(int wantedWidth);

    void reloadPresetName();
    void showAboutDialog();
    void savePreset(const juce::String& group);
    void showMidiLearnMenu(juce::Component* component);
    void showWindowMenu();
    void showPresetMenu();
    void stepPreset(int direction);
    // "Export Sound as WAV...": asks for a file (starting in the folder used
    // last), then startExport.
    void exportSound();
    // Renders the sound as it is now and writes it to `target` (".wav"
    // added when missing) on a thread of its own; remembers the folder.
    // Progress shows once the render takes longer than progressDelayMs; a
    // failure is told through messagePresenter. One export at a time.
    void startExport(const juce::File& target);
    bool isExporting() const { return exportJob != nullptr; }

    static constexpr int exportSoundItemId = 2; // in the preset menu, beside Presets' ids
    static constexpr double progressDelayMs = 100.0;
    // How far (in screen pixels) a press on the preset name must move to
    // become a drag rather than a click.
    static constexpr float dragThreshold = 5.0f;

    // How pop-up menus are shown: asynchronously, the chosen item id (0 when
    // dismissed) arriving later on the message thread. Replaceable so that a
    // headless test can pick the item itself.
    using MenuPresenter = std::function<void(juce::PopupMenu& menu, std::function<void(int)> onResult)>;
    MenuPresenter menuPresenter;
    // How the export's file is chosen: asynchronously, `onChosen` receiving
    // the file, or no file when the user cancelled. The framework's file
    // chooser by default; replaceable so that a headless test can choose.
    using FileChooserPresenter =
        std::function<void(const juce::File& suggested, std::function<void(const juce::File&)> onChosen)>;
    FileChooserPresenter fileChooserPresenter;
    // How a failure is told: a message box (closed with the editor) by default.
    using MessagePresenter = std::function<void(const juce::String& title, const juce::String& message)>;
    MessagePresenter messagePresenter;
    // How a written file leaves the window: the framework's drag to other
    // programs by default (XDND on Linux); false when no drag started.
    using FileDragger = std::function<bool(const juce::File& file, juce::Component& source)>;
    FileDragger fileDragger;
    // Where the size rules get their displays from (the system by default).
    std::function<std::vector<WindowSizing::Display>()> displaySource;

    // --- Inspection ---
    juce::Component* getControlFor(int parameterIndex) const;
    const std::map<const juce::Component*, int>& getControlParameterMap() const { return controlParameterIndex; }
    int getHoveredParameter() const { return hoveredParameter; }
    WindowSizing::Limits getLimits() const { return {minWidth, maxWidth, maxHeight}; }
    juce::Label& getReadoutLabel() { return readoutLabel; }
    juce::Label& getPresetNameLabel() { return presetNameLabel; }
    ModalOverlay& getOverlay() { return overlay; }
    AboutDialog& getAboutPanel() { return aboutPanel; }
    InputDialog& getInputDialog() { return inputDialog; }
    TriangleButton& getPreviousPresetButton() { return previousPresetButton; }
    TriangleButton& getNextPresetButton() { return nextPresetButton; }
    CornerHandleGn& getCornerHandle() { return cornerHandle; }
    LightIndicator& getTriggerLight() { return triggerLight; }
    LightIndicator& getLfoLight() { return lfoLight; }
    ExportProgressPanel& getExportProgressPanel() { return exportProgressPanel; }
    // The file the last drag from the preset name offered, and how long its
    // start waited for the render and the writing.
    const juce::File& getLastDraggedFile() const { return lastDraggedFile; }
    double getLastDragStartMilliseconds() const { return lastDragStartMs; }
    bool isAboutArea(juce::Point<int> position) const;

private:
    void onVBlank() override { refreshReadouts(); }
    void followPeer();
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    juce::String buildReadoutText() const;
    void resetUiSize();
    void applyDeferredWidth(float scale);
    std::vector<juce::Component*> scaledChildren();
    void pressPresetName();
    void releasePresetName();
    void startSoundDrag();
    void updateExportProgress();
    void finishExport();
    void showMessage(const juce::String& title, const juce::String& message);

    QuillmereAudioProcessor& processor;
    int hoveredParameter = noParameter;
    juce::CriticalSection lock;
    CustomLookAndFeel lookAndFeel;
    EmbeddedResources::SharedFonts fonts;
    std::map<const juce::Component*, int> controlParameterIndex;

    bool isResizing = false;
    int resizeStartWidth = 0;
    int minWidth = 800;
    int maxWidth = 4000;
    int maxHeight = 3000;

    CornerHandleGn cornerHandle;
    ModeDial modeDial;
    std::array<SliderQuillmere, 8> faders;
    std::array<ToggleBitmapSwitch, 6> switches;
    LightIndicator triggerLight;
    LightIndicator lfoLight;
    std::array<RotaryKnobGn, 11> bigKnobs;
    std::array<RotaryKnobSmall, 21> smallKnobs;
    std::array<ToggleBitmapSwitch, 4> verticalSwitches;

    // After the controls, so that they are destroyed first.
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, Quillmere::kNumParameters>
        sliderAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, Quillmere::kNumParameters>
        buttonAttachments;

    juce::Image backgroundImage;
    InputDialog inputDialog;
    juce::Label readoutLabel;
    juce::Label presetNameLabel;
    ModalOverlay overlay;
    AboutDialog aboutPanel;
    TriangleButton previousPresetButton;
    TriangleButton nextPresetButton;
    juce::String lastReadoutText;
    // The window whose frames refresh the read-outs (see followPeer).
    juce::ComponentPeer* framePeer = nullptr;

    // A press on the preset name: the render a drag would take, started at
    // once, and whether the press has become a drag.
    bool presetNamePressed = false;
    bool presetNameDragged = false;
    std::unique_ptr<SoundExportJob> dragRender;
    juce::File lastDraggedFile;
    double lastDragStartMs = 0.0;

    std::unique_ptr<SoundExportJob> exportJob;
    double exportStartedMs = 0.0;
    ExportProgressPanel exportProgressPanel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::Component::SafePointer<juce::AlertWindow> messageBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillmereAudioProcessorEditor)
};
