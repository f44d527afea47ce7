#pragma once

#include "Controls.h"
#include "Dialogs.h"
#include "EmbeddedResources.h"
#include "LookAndFeel.h"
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

    // How pop-up menus are shown: asynchronously, the chosen item id (0 when
    // dismissed) arriving later on the message thread. Replaceable so that a
    // headless test can pick the item itself.
    using MenuPresenter = std::function<void(juce::PopupMenu& menu, std::function<void(int)> onResult)>;
    MenuPresenter menuPresenter;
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
    bool isAboutArea(juce::Point<int> position) const;

private:
    void onVBlank() override { refreshReadouts(); }
    void followPeer();
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    juce::String buildReadoutText() const;
    void resetUiSize();
    void applyDeferredWidth(float scale);
    std::vector<juce::Component*> scaledChildren();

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillmereAudioProcessorEditor)
};
