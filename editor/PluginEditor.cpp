/*
 * Builds the editor window and connects it to the processor. Tables give the controls a place in
 * fixed design coordinates and a parameter; the constructor attaches them, and resized() scales
 * them with one transform. The editor listens to the mouse events of its controls, so hovering,
 * menus, resizing and the preset name's drag are told apart by the event's component. Lamps,
 * read-out and export progress are refreshed once per window frame. Menus, file choosers and
 * export jobs answer later through callbacks that hold a weak pointer, because the editor may be
 * gone by then.
 */
#include "PluginEditor.h"

#include "ArpBlock.h"
#include "Parameters.h"
#include "PluginPaths.h"
#include "PluginSettings.h"
#include "Presets.h"
#include "SoundFile.h"

#include <cmath>

namespace
{
using namespace Quillmere;

// A control's rectangle in design units and the parameter it edits. The rectangle is the unscaled
// bounds: resized() leaves it alone and changes the transform.
struct Placement
{
    int x, y, w, h;
    int parameter;
};

// Canvas positions of the controls, each beside its caption in the artwork.
constexpr Placement kModeDial{132, 316, 141, 141, kMode};

// Entry i belongs to faders[i]. The constructor's loop runs over the control array and indexes
// this table, so the two need the same length; the same holds for the switch and knob tables
// below.
constexpr Placement kFaders[8] = {
    {322, 242, 80, 289, kTune},       {442, 242, 80, 289, kDecay},      {562, 242, 80, 289, kWidth},
    {682, 242, 80, 289, kSweepSpeed}, {802, 242, 80, 289, kSweepRange}, {922, 242, 80, 289, kLfoSpeed},
    {1042, 242, 80, 289, kLfoDepth},  {1339, 242, 80, 289, kOutput},
};

constexpr Placement kSwitches[6] = {
    {312, 524, 84, 50, kClickMode},     {552, 524, 84, 50, kRetriggerLfo},  {792, 524, 84, 50, kSweepDirection},
    {1032, 524, 84, 50, kLfoWaveform},  {1182, 355, 84, 50, kSampleAndHold}, {1332, 524, 84, 50, kPolyMode},
};

// The lamps edit nothing. kNumParameters lies just outside the range attachParam() accepts, and
// the lamps are not passed to it.
constexpr Placement kTriggerLight{55, 531, 24, 24, kNumParameters};
constexpr Placement kLfoLight{1001, 225, 24, 24, kNumParameters};

constexpr Placement kBigKnobs[11] = {
    {78, 604, 68, 80, kVelocity}, {198, 604, 68, 80, kNoteVelocity}, {318, 604, 68, 80, kNotePitch},
    {498, 604, 68, 80, kXFreqB},  {618, 604, 68, 80, kXModB},        {738, 604, 68, 80, kXFreqC},
    {858, 604, 68, 80, kXFreqD},  {978, 604, 68, 80, kXEgD},         {1098, 604, 68, 80, kXFreqE},
    {1218, 604, 68, 80, kXModE},  {1338, 604, 68, 80, kXFbE},
};

constexpr Placement kSmallKnobs[21] = {
    {91, 776, 48, 48, kMatrixShFilter},  {91, 866, 48, 48, kMatrixShDecay},   {166, 866, 48, 48, kMatrixShPitch},
    {286, 776, 48, 48, kMatrixLfoFilter}, {286, 866, 48, 48, kMatrixLfoDecay}, {481, 776, 48, 48, kNoiseMix},
    {481, 866, 48, 48, kPitchBend},      {661, 776, 48, 48, kArpSpeed},       {736, 776, 48, 48, kArpRepeat},
    {811, 776, 48, 48, kArpOct},         {961, 776, 48, 48, kFxFold},         {1036, 776, 48, 48, kFxDistort},
    {1111, 776, 48, 48, kFxRedux},       {961, 866, 48, 48, kFxHiPass},       {1036, 866, 48, 48, kFxLow},
    {1111, 866, 48, 48, kFxHigh},        {1261, 776, 48, 48, kDelayLeft},     {1336, 776, 48, 48, kDelayRight},
    {1411, 776, 48, 48, kDelayFb},       {1261, 866, 48, 48, kDelayHigh},     {1336, 866, 48, 48, kDelayMix},
};

constexpr Placement kVerticalSwitches[4] = {
    {365, 866, 50, 60, kLfo10x},
    {668, 866, 50, 60, kArpSync},
    {743, 866, 50, 60, kArpActive},
    {1418, 866, 50, 60, kDelaySync},
};

juce::Rectangle<int> boundsOf(const Placement& p) { return {p.x, p.y, p.w, p.h}; }

const juce::Colour kWindowFill{0xFF242221};

// The LFO rate as the panel shows it, including the 10x switch.
juce::String lfoSpeedText(float v, bool times10)
{
    // The exponential gives 0 at v = 0 and 1 at v = 1, since (16 - 1) / 15 = 1, and the next step
    // maps that onto 0.1 to 50 Hz. At v = 0.5 it is (4 - 1) / 15 = 0.2, so the rate is 0.2 * 49.9
    // + 0.1 = 10.08, shown as 10.1 Hz, or as 100.8 Hz with the switch on.
    const float first = (std::pow(2.0f, 4.0f * v) - 1.0f) * 0.06666667f;
    const auto rate = static_cast<float>((static_cast<double>(first) * 49.9 + 0.1) * (times10 ? 10.0 : 1.0));
    return juce::String(rate, rate >= 10.0f ? 1 : 2) + " Hz";
}
} // namespace

// The order matters in a few places: the function members come first, since setSizeLimits()
// already calls displaySource; the About panel gets its scale before the overlay centres it; the
// limits exist before fitToLimits() uses them; and the real window size is set last, when the
// controls are in place.
QuillmereAudioProcessorEditor::QuillmereAudioProcessorEditor(QuillmereAudioProcessor& p)
    : AudioProcessorEditor(p), processor(p)
{
    menuPresenter = [](juce::PopupMenu& menu, std::function<void(int)> onResult) {
        menu.showMenuAsync(juce::PopupMenu::Options(), std::move(onResult));
    };
    displaySource = &WindowSizing::getSystemDisplays;
    fileChooserPresenter = [this](const juce::File& suggested, std::function<void(const juce::File&)> onChosen) {
        // A new chooser replaces (and closes) any earlier one.
        fileChooser = std::make_unique<juce::FileChooser>("Export Sound as WAV", suggested, "*.wav");
        fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::warnAboutOverwriting,
                                 [onChosen = std::move(onChosen)](const juce::FileChooser& chooser) {
                                     onChosen(chooser.getResult());
                                 });
    };
    messagePresenter = [this](const juce::String& title, const juce::String& message) { showMessage(title, message); };
    fileDragger = [](const juce::File& file, juce::Component& source) {
#if JUCE_LINUX || JUCE_BSD
        // The framework puts a plain path into the XDND list as "file://" +
        // path, unescaped; a name with a space would not be a valid URI there.
        const auto item = SoundFile::fileUri(file);
#else
        const auto item = file.getFullPathName();
#endif
        // Passing false means the receiving program is not offered a move, so the exported file
        // stays where it is.
        return juce::DragAndDropContainer::performExternalDragDropOfFiles({item}, false, &source);
    };

    cornerHandle.setSize(30, 30);
    modeDial.setMouseDragSensitivity(200);
    for (auto& sw : verticalSwitches)
        sw.isVertical = true;
    // These scales multiply with the overlay's own: in a window at half of designWidth, the 450
    // wide prompt comes out at 450 * 1.5 * 0.5 = 337.5 pixels.
    inputDialog.setTransform(juce::AffineTransform::scale(1.5f));
    aboutPanel.setTransform(juce::AffineTransform::scale(1.5f));

    const juce::ScopedLock scopedLock(lock);
    backgroundImage = EmbeddedResources::loadImage("background_png");
    // Runs resized() once at scale 1, which sets the transforms and the overlay's bounds. Should
    // the final size equal this one, setSize() at the end does not run resized() again, so this
    // first pass has to be complete.
    setSize(designWidth, designHeight);
    setLookAndFeel(&lookAndFeel);
    setOpaque(true);
    setPaintingIsUnclipped(true);
    setResizable(false, false);
    setSizeLimits(1.0f);

    // Preset bar.
    presetNameLabel.setFont(fonts->regular(36.0f));
    presetNameLabel.setJustificationType(juce::Justification::centred);
    presetNameLabel.setColour(juce::Label::textColourId, ColourPreset);
    presetNameLabel.setMinimumHorizontalScale(1.0f);
    presetNameLabel.setBounds(525, 994, 480, 40);
    presetNameLabel.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    presetNameLabel.addMouseListener(this, false);
    reloadPresetName();

    readoutLabel.setFont(fonts->regular(36.0f));
    readoutLabel.setJustificationType(juce::Justification::centredRight);
    readoutLabel.setColour(juce::Label::textColourId, ColourPreset);
    readoutLabel.setText(" ", juce::dontSendNotification);
    readoutLabel.setBounds(1080, 994, 400, 40);

    previousPresetButton.pointsLeft = true;
    previousPresetButton.setBounds(25, 1005, 18, 20);
    previousPresetButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    previousPresetButton.onClick = [this] { stepPreset(-1); };
    nextPresetButton.setBounds(55, 1005, 18, 20);
    nextPresetButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    nextPresetButton.onClick = [this] { stepPreset(1); };

    // Controls, bound in table order; the mode dial joins the children later,
    // with the preset bar.
    modeDial.setBounds(boundsOf(kModeDial));
    attachParam(modeDial, kModeDial.parameter);
    for (size_t i = 0; i < faders.size(); ++i)
    {
        faders[i].setBounds(boundsOf(kFaders[i]));
        addAndMakeVisible(faders[i]);
        attachParam(faders[i], kFaders[i].parameter);
        if (kFaders[i].parameter == kTune)
            faders[i].setMouseDragSensitivity(800); // fine tuning
    }
    for (size_t i = 0; i < switches.size(); ++i)
    {
        switches[i].setBounds(boundsOf(kSwitches[i]));
        addAndMakeVisible(switches[i]);
        attachParam(switches[i], kSwitches[i].parameter);
    }
    for (auto* lamp : {&triggerLight, &lfoLight})
    {
        lamp->setOpaque(true);
        lamp->setPaintingIsUnclipped(true);
    }
    lfoLight.isBipolar = true;
    triggerLight.setBounds(boundsOf(kTriggerLight));
    addAndMakeVisible(triggerLight);
    lfoLight.setBounds(boundsOf(kLfoLight));
    addAndMakeVisible(lfoLight);
    for (size_t i = 0; i < bigKnobs.size(); ++i)
    {
        bigKnobs[i].setBounds(boundsOf(kBigKnobs[i]));
        addAndMakeVisible(bigKnobs[i]);
        attachParam(bigKnobs[i], kBigKnobs[i].parameter);
    }
    for (size_t i = 0; i < smallKnobs.size(); ++i)
    {
        smallKnobs[i].setBounds(boundsOf(kSmallKnobs[i]));
        addAndMakeVisible(smallKnobs[i]);
        attachParam(smallKnobs[i], kSmallKnobs[i].parameter);
    }
    for (size_t i = 0; i < verticalSwitches.size(); ++i)
    {
        verticalSwitches[i].setBounds(boundsOf(kVerticalSwitches[i]));
        addAndMakeVisible(verticalSwitches[i]);
        attachParam(verticalSwitches[i], kVerticalSwitches[i].parameter);
    }

    overlay.closeOnClick = true;
    overlay.setContent(aboutPanel);
    exportProgressPanel.setTransform(juce::AffineTransform::scale(1.5f));
    // Cancelling leaves the panel up. finishExport() hides it when the job reports that it has
    // ended, and shows no error for a cancelled job.
    exportProgressPanel.cancelButton.onClick = [this] {
        if (exportJob != nullptr)
            exportJob->cancel();
    };

    addAndMakeVisible(presetNameLabel);
    addAndMakeVisible(readoutLabel);
    addAndMakeVisible(previousPresetButton);
    addAndMakeVisible(nextPresetButton);
    addAndMakeVisible(modeDial);
    addAndMakeVisible(cornerHandle);
    addChildComponent(overlay);
    cornerHandle.setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);
    cornerHandle.addMouseListener(this, false);

    processor.addChangeListener(this);

    // A value of -1 stands for a width that was never saved; the default then comes from the
    // display data and the editor's position.
    const int saved = PluginSettings::settings.pluginWidth;
    fitToLimits(saved != -1 ? saved : WindowSizing::defaultWidth(displaySource(), getPosition()));
    repaint();
}

// Cuts the ties that reach the editor from outside, then lets go of the look-and-feel, which is a
// member and must not still be in use when it is destroyed. Callbacks still queued after that find
// their SafePointer empty.
QuillmereAudioProcessorEditor::~QuillmereAudioProcessorEditor()
{
    // A message box of this editor goes with it.
    delete messageBox.getComponent();
    dragRender.reset();
    exportJob.reset();
    // The window may have been deleted first. isValidPeer() looks the pointer up among the live
    // windows without reading through it.
    if (framePeer != nullptr && juce::ComponentPeer::isValidPeer(framePeer))
        framePeer->removeVBlankListener(this);
    processor.removeChangeListener(this);
    {
        const juce::ScopedLock scopedLock(lock);
    }
    setLookAndFeel(nullptr);
}

//==============================================================================
void QuillmereAudioProcessorEditor::attachParam(juce::Slider& slider, int index)
{
    jassert(index >= 0 && index < Quillmere::kNumParameters);
    auto& state = processor.getValueTreeState();
    // One slot per parameter: attaching a second slider to the same index would drop the first
    // one's binding. If the tree has no such parameter, the slider stays unbound but is still
    // registered below, so hover and the menu find it.
    auto& slot = sliderAttachments[static_cast<size_t>(index)];
    if (state.getParameter(ParameterIds[index]) != nullptr)
        slot = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, ParameterIds[index],
                                                                                       slider);
    else
        slot.reset();
    slider.addMouseListener(this, false);
    controlParameterIndex[&slider] = index;
}

void QuillmereAudioProcessorEditor::attachParam(juce::ToggleButton& button, int index)
{
    jassert(index >= 0 && index < Quillmere::kNumParameters);
    auto& state = processor.getValueTreeState();
    auto& slot = buttonAttachments[static_cast<size_t>(index)];
    if (state.getParameter(ParameterIds[index]) != nullptr)
        slot = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, ParameterIds[index],
                                                                                       button);
    else
        slot.reset();
    button.addMouseListener(this, false);
    controlParameterIndex[&button] = index;
}

// Searches the map from parameter to control and gives null for a parameter that no control edits.
// The keys are pointers to const, hence the cast.
juce::Component* QuillmereAudioProcessorEditor::getControlFor(int parameterIndex) const
{
    for (const auto& [component, index] : controlParameterIndex)
        if (index == parameterIndex)
            return const_cast<juce::Component*>(component);
    return nullptr;
}

//==============================================================================
std::vector<juce::Component*> QuillmereAudioProcessorEditor::scaledChildren()
{
    // Lists the children laid out in design units. A new control has to be added here as well, or
    // resized() leaves it at scale 1. The grip and the overlay are absent because resized() places
    // them itself.
    std::vector<juce::Component*> children;
    for (auto& c : faders)
        children.push_back(&c);
    for (auto& c : switches)
        children.push_back(&c);
    for (auto& c : verticalSwitches)
        children.push_back(&c);
    children.push_back(&triggerLight);
    children.push_back(&lfoLight);
    for (auto& c : bigKnobs)
        children.push_back(&c);
    for (auto& c : smallKnobs)
        children.push_back(&c);
    for (auto* c : std::initializer_list<juce::Component*>{&modeDial, &presetNameLabel, &readoutLabel,
                                                           &previousPresetButton, &nextPresetButton})
        children.push_back(c);
    return children;
}

void QuillmereAudioProcessorEditor::resized()
{
    // Width alone sets the scale. At half of designWidth s is 0.5, and a fader with bounds 322,
    // 242, 80, 289 appears at 161, 121 with a size of 40 x 144.5, because the transform applies to
    // position and size alike.
    const float s = static_cast<float>(getWidth()) / static_cast<float>(designWidth);
    const auto scale = juce::AffineTransform::scale(s);
    for (auto* child : scaledChildren())
        child->setTransform(scale);
    overlay.setBounds(0, 0, designWidth, designHeight);
    overlay.setTransform(scale);

    // The grip lives in window pixels, so that it stays easy to grab.
    const int t = s > 1.0f ? static_cast<int>(s * 34.0f) : 34;
    cornerHandle.setBounds(getWidth() - t, getHeight() - t, t, t);
}

void QuillmereAudioProcessorEditor::paint(juce::Graphics& g)
{
    followPeer();
    // The editor is declared opaque, so its whole area must be covered, also when the artwork is
    // missing or falls short of an edge.
    g.fillAll(kWindowFill);
    if (!backgroundImage.isValid())
        return;
    const double W = getWidth();
    // Fits the whole image by the smaller ratio. The height is derived from the width through the
    // exact aspect ratio, not read from getHeight(), which is a whole number of pixels.
    const double scale = std::min(W / backgroundImage.getWidth(),
                                  (W / WindowSizing::aspectRatioPrecise) / backgroundImage.getHeight());
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImageTransformed(backgroundImage, juce::AffineTransform::scale(static_cast<float>(scale)));
}

//==============================================================================
// The read-outs are refreshed at the start of each of the window's frames,
// just before the framework paints what changed in that frame: a note lights
// its lamp in the next frame drawn, and the editor adds no timer (and no
// wake-ups) of its own. The window is the editor's peer, which can change
// without the editor hearing of it: a host may put the editor into its
// holder first and give the holder a window later, which tells no child. A
// new window paints everything, so paint() looks too; a window that never
// paints shows nothing, and needs no read-outs.
void QuillmereAudioProcessorEditor::followPeer()
{
    auto* peer = getPeer();
    if (peer == framePeer)
        return;
    if (framePeer != nullptr && juce::ComponentPeer::isValidPeer(framePeer))
        framePeer->removeVBlankListener(this);
    framePeer = peer;
    if (peer != nullptr)
        peer->addVBlankListener(this);
}

void QuillmereAudioProcessorEditor::parentHierarchyChanged()
{
    AudioProcessorEditor::parentHierarchyChanged();
    // Also when the window goes: the framework tells the children before it
    // deletes the old peer.
    followPeer();
}

// Copies the engine's state onto the panel. The trigger lamp shows the highest activity among the
// voices: levels of 0.2, 0.7 and 0 light it at 0.7, and with none above 0 it gets 0. Export
// progress is polled on the same frames.
void QuillmereAudioProcessorEditor::refreshReadouts()
{
    auto& engine = processor.getEngine();
    float activity = 0.0f;
    for (int v = 0; v < Quillmere::Engine::kNumVoices; ++v)
        activity = std::max(activity, engine.GetActivityLevel(v));
    triggerLight.setLevel(activity);
    lfoLight.setLevel(engine.GetLfoDisplayValue());
    updateExportProgress();

    const auto text = buildReadoutText();
    if (text != lastReadoutText)
    {
        lastReadoutText = text;
        readoutLabel.setText(text, juce::dontSendNotification);
    }
}

// Builds the text from the current values at each call, so it follows the parameter while the
// pointer rests on the control, whoever moves it. With no control hovered the string is empty.
juce::String QuillmereAudioProcessorEditor::buildReadoutText() const
{
    const int i = hoveredParameter;
    if (i < 0 || i >= Quillmere::kNumParameters)
        return {};

    auto& engine = processor.getEngine();
    const float v = processor.getParameterObject(i).getValue();
    juce::String value;
    // These cases need more than the hovered value: the LFO rate depends on the 10x switch and the
    // arp speed on its sync setting, and the delay read-outs are asked of the engine. The others
    // format the normalised value v directly.
    switch (i)
    {
    case kLfoSpeed:
        value = lfoSpeedText(v, processor.getParameterObject(kLfo10x).getValue() > 0.5f);
        break;
    case kArpSpeed:
        value = Quillmere::ArpBlock::SpeedReadout(engine.GetArpSpeed(), engine.GetArpSync());
        break;
    case kDelayLeft:
    case kDelayRight:
        value = engine.GetDelayReadout(i == kDelayRight);
        break;
    default:
        value = Quillmere::FormatParameter(v, i);
        break;
    }
    return juce::String(ParameterLabel[i]).toUpperCase() + ": " + value;
}

//==============================================================================
bool QuillmereAudioProcessorEditor::isAboutArea(juce::Point<int> position) const
{
    // The two areas are given in design units and scaled to window pixels. At s = 0.5 the first is
    // x below 225 and y up to 70, the second x from 575 to just under 745 and y up to 57.5.
    const float s = static_cast<float>(getWidth()) / static_cast<float>(designWidth);
    const auto x = static_cast<float>(position.x);
    const auto y = static_cast<float>(position.y);
    const bool logo = x < 450.0f * s && y <= 140.0f * s;
    const bool wordMark = 1150.0f * s <= x && x < 1490.0f * s && y <= 115.0f * s;
    return logo || wordMark;
}

void QuillmereAudioProcessorEditor::mouseMove(const juce::MouseEvent& e)
{
    // Moves over the controls are reported here as well, with positions relative to the control,
    // so they cannot be compared with areas of the panel.
    if (e.eventComponent != this)
        return;
    setMouseCursor(isAboutArea(e.getPosition()) ? juce::MouseCursor::PointingHandCursor
                                                : juce::MouseCursor::NormalCursor);
}

void QuillmereAudioProcessorEditor::mouseEnter(const juce::MouseEvent& e)
{
    if (auto it = controlParameterIndex.find(e.eventComponent); it != controlParameterIndex.end())
        hoveredParameter = it->second;
    if (e.eventComponent == &presetNameLabel)
        presetNameLabel.setColour(juce::Label::textColourId, ColourPreset.withMultipliedAlpha(1.5f));
}

void QuillmereAudioProcessorEditor::mouseExit(const juce::MouseEvent& e)
{
    // Clears the hover only if it still belongs to the control being left. Should the next
    // control's enter have been handled first, its parameter stays.
    if (auto it = controlParameterIndex.find(e.eventComponent); it != controlParameterIndex.end())
        if (hoveredParameter == it->second)
            hoveredParameter = noParameter;
    if (e.eventComponent == &presetNameLabel)
        presetNameLabel.setColour(juce::Label::textColourId, ColourPreset);
}

void QuillmereAudioProcessorEditor::mouseDown(const juce::MouseEvent& e)
{
    auto* source = e.eventComponent;
    const bool onBackground = source == this;

    // Menu clicks are settled before anything else, so a right click on the grip or the preset
    // name starts no resize or render. Those two have no parameter, and showMidiLearnMenu()
    // returns without a menu for them.
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
    {
        if (onBackground)
            showWindowMenu();
        else
            showMidiLearnMenu(source);
        return;
    }
    if (source == &presetNameLabel)
        pressPresetName();
    else if (source == &cornerHandle)
    {
        isResizing = true;
        resizeStartWidth = getWidth();
    }
    else if (onBackground && isAboutArea(e.getPosition()))
        showAboutDialog();
}

void QuillmereAudioProcessorEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (e.eventComponent == &presetNameLabel)
    {
        // Screen pixels: the label's own units shrink with the window.
        const auto moved = e.getScreenPosition().toFloat().getDistanceFrom(e.getMouseDownScreenPosition().toFloat());
        if (presetNamePressed && !presetNameDragged && moved >= dragThreshold)
            startSoundDrag();
        return;
    }
    if (!isResizing)
        return;
    // Works from the width at the press, not the current one, because the offset is the total
    // since the press; with the current width it would be added again at each step.
    fitToLimits(WindowSizing::dragWidth(resizeStartWidth, e.position - e.mouseDownPosition));
}

void QuillmereAudioProcessorEditor::mouseUp(const juce::MouseEvent& e)
{
    if (e.eventComponent == &presetNameLabel)
    {
        releasePresetName();
        return;
    }
    if (isResizing)
    {
        PluginSettings::settings.pluginWidth = getWidth();
        PluginSettings::Save();
    }
    isResizing = false;
    resizeStartWidth = 0;
}

//==============================================================================
void QuillmereAudioProcessorEditor::setSizeLimits(float scale)
{
    const auto limits = WindowSizing::computeLimits(displaySource(), getPosition(), scale, getLimits());
    minWidth = limits.minWidth;
    maxWidth = limits.maxWidth;
    maxHeight = limits.maxHeight;
}

// Brings a wanted width into the stored limits and takes the matching height with it. Corner drags
// and restored widths pass through here, so setSizeLimits() must have run before.
void QuillmereAudioProcessorEditor::fitToLimits(int wantedWidth)
{
    const auto size = WindowSizing::fitToLimits(wantedWidth, getLimits());
    setSize(size.x, size.y);
}

// A scale of 0 means no new scale, just the saved width again, as visibilityChanged() asks for.
// Otherwise the limits are recomputed before the framework applies the scale. In both cases the
// width follows in a later message, after the caller has returned, and a deleted editor is
// skipped.
void QuillmereAudioProcessorEditor::setScaleFactor(float newScale)
{
    if (newScale != 0.0f)
    {
        setSizeLimits(newScale);
        AudioProcessorEditor::setScaleFactor(newScale);
    }
    juce::Component::SafePointer<QuillmereAudioProcessorEditor> safe(this);
    juce::MessageManager::callAsync([safe, newScale] {
        if (auto* editor = safe.getComponent())
            editor->applyDeferredWidth(newScale);
    });
}

void QuillmereAudioProcessorEditor::applyDeferredWidth(float scale)
{
    // With nothing saved (-1) the wanted width is the display default. A call that began in
    // visibilityChanged() carries scale 0 and writes no settings.
    int wanted = PluginSettings::settings.pluginWidth;
    if (wanted == -1)
    {
        wanted = WindowSizing::defaultWidth(displaySource(), getPosition());
        if (scale != 0.0f)
        {
            PluginSettings::settings.pluginWidth = getWidth();
            PluginSettings::Save();
        }
    }
    fitToLimits(wanted);
    repaint();
}

void QuillmereAudioProcessorEditor::visibilityChanged()
{
    // Every show or hide re-applies the saved (or default) width.
    setScaleFactor(0.0f);
}

//==============================================================================
void QuillmereAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    reloadPresetName();
}

// Upper case is for display; exports, drags and deletion start from the processor's own spelling
// of the name.
void QuillmereAudioProcessorEditor::reloadPresetName()
{
    presetNameLabel.setText(processor.getProgramName(0).toUpperCase(), juce::dontSendNotification);
}

void QuillmereAudioProcessorEditor::showAboutDialog()
{
    overlay.show(aboutPanel);
}

void QuillmereAudioProcessorEditor::savePreset(const juce::String& group)
{
    juce::Component::SafePointer<QuillmereAudioProcessorEditor> safe(this);
    // Button 0 is Save and 1 is Cancel, and both close the overlay. A press beside the dialog that
    // hides the overlay does not run this callback, so nothing is saved.
    inputDialog.setContent("Save Preset", {"Save", "Cancel"}, [safe, group](const juce::String& text, int button) {
        auto* editor = safe.getComponent();
        if (editor == nullptr)
            return;
        // A name the library refuses saves nothing and changes nothing.
        if (button == 0)
        {
            if (Presets::getPresetFile(group, text) != juce::File())
                editor->processor.currentPresetGroup = group;
            Presets::savePreset(editor->processor, group, text);
            editor->reloadPresetName();
        }
        editor->overlay.setVisible(false);
    });
    overlay.show(inputDialog);
    // The field can take the focus only while it is on screen, so this follows show().
    inputDialog.textField.grabKeyboardFocus();
}

void QuillmereAudioProcessorEditor::showWindowMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel);
    menu.addItem(1, "Reset UI Size");
    juce::Component::SafePointer<QuillmereAudioProcessorEditor> safe(this);
    menuPresenter(menu, [safe](int result) {
        if (auto* editor = safe.getComponent(); editor != nullptr && result == 1)
            editor->resetUiSize();
    });
}

void QuillmereAudioProcessorEditor::resetUiSize()
{
    const int width = WindowSizing::defaultWidth(displaySource(), getPosition());
    const auto size = WindowSizing::resetSize(width);
    setSize(size.x, size.y);
    PluginSettings::settings.pluginWidth = width;
    PluginSettings::Save();
}

void QuillmereAudioProcessorEditor::showMidiLearnMenu(juce::Component* component)
{
    const auto it = controlParameterIndex.find(component);
    if (it == controlParameterIndex.end())
        return;
    const int index = it->second;

    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel);
    menu.addItem(1, "Midi Learn");
    if (processor.hasMidiMapping(index))
        menu.addItem(2, "Remove Midi Mapping");

    juce::Component::SafePointer<QuillmereAudioProcessorEditor> safe(this);
    menuPresenter(menu, [safe, index](int result) {
        auto* editor = safe.getComponent();
        if (editor == nullptr)
            return;
        if (result == 1)
            editor->processor.startMidiLearn(index);
        else if (result == 2)
            editor->processor.removeMidiMappings(index);
    });
}

void QuillmereAudioProcessorEditor::showPresetMenu()
{
    auto presetMenu = Presets::buildPresetMenu(&lookAndFeel);
    presetMenu.menu.addSeparator();
    presetMenu.menu.addItem(exportSoundItemId, "Export Sound as WAV...");
    juce::Component::SafePointer<QuillmereAudioProcessorEditor> safe(this);
    // The local menu object is gone by the time the user chooses, so the callback keeps a copy of
    // the groups to decode the result with. The export item is tested first, and its id must not
    // be one that buildPresetMenu() hands out.
    menuPresenter(presetMenu.menu, [safe, groups = presetMenu.groups](int result) {
        auto* editor = safe.getComponent();
        if (editor == nullptr)
            return;
        if (result == exportSoundItemId)
        {
            editor->exportSound();
            return;
        }
        Presets::handlePresetMenuResult(
            result, groups, &editor->processor,
            [safe](const juce::String& group, const juce::String&) {
                if (auto* e = safe.getComponent())
                {
                    e->processor.currentPresetGroup = group;
                    e->reloadPresetName();
                }
            },
            [safe](const juce::String& group) {
                if (auto* e = safe.getComponent())
                    e->savePreset(group);
            },
            [safe] {
                if (auto* e = safe.getComponent())
                    Presets::deletePreset(e->processor.currentPresetGroup, e->processor.getProgramName(0));
            });
    });
}

void QuillmereAudioProcessorEditor::stepPreset(int direction)
{
    Presets::stepPreset(&processor, processor.currentPresetGroup, direction);
}

//==============================================================================
// A press on the preset name starts the render a drag would take, so that
// it is mostly done by the time the pointer has moved far enough to drag (a
// one-second hit renders in about 20 ms, a sound ringing for the full 10 s
// in a quarter of a second). Released without moving, the press is a click:
// the render is dropped and the preset menu opens.
void QuillmereAudioProcessorEditor::pressPresetName()
{
    presetNamePressed = true;
    presetNameDragged = false;
    // No target file is named: startSoundDrag() takes the rendered bytes from the job and writes
    // the file itself. Assigning also drops the render of an earlier press, if one is left.
    dragRender = std::make_unique<SoundExportJob>(processor.makeOneShotRequest(), juce::File());
}

void QuillmereAudioProcessorEditor::releasePresetName()
{
    // A right click on the name also ends here on release, without a press having been recorded.
    if (!presetNamePressed)
        return;
    // The flag is read before it is cleared. After a drag, dragRender is already empty because
    // startSoundDrag() moved the job out.
    const bool wasDrag = presetNameDragged;
    presetNamePressed = false;
    presetNameDragged = false;
    dragRender.reset();
    if (!wasDrag)
        showPresetMenu();
}

void QuillmereAudioProcessorEditor::startSoundDrag()
{
    // Set before anything can fail, so a failed export is not tried again on the next move and the
    // release does not open the menu.
    presetNameDragged = true;
    auto job = std::move(dragRender);
    if (job == nullptr)
        return;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Blocks the message thread for whatever is left of the render, since the drag needs a
    // finished file.
    job->waitUntilFinished();

    // Each drag leaves a file of its own: the program that takes it may read
    // it any time later. The folder is never emptied.
    juce::String error = job->getError();
    const juce::File folder(PluginPaths::getExportDir());
    if (error.isEmpty())
        if (const auto made = folder.createDirectory(); made.failed())
            error = "Could not create the folder \"" + folder.getFullPathName() + "\": " + made.getErrorMessage();
    const auto file = SoundFile::firstFreeFile(folder, SoundFile::baseNameFor(processor.getProgramName(0)));
    // No flush: the file can be made again, and the drag should not wait for the disk.
    if (error.isEmpty())
        PluginPaths::replaceFileContent(file, job->getWavBytes().getData(), job->getWavBytes().getSize(), false,
                                        &error);
    // Holds a duration, not a moment: the wait for the render plus the writing of the file, in
    // milliseconds.
    lastDragStartMs = juce::Time::getMillisecondCounterHiRes() - started;
    if (error.isNotEmpty())
    {
        messagePresenter("Export Failed", error);
        return;
    }
    lastDraggedFile = file;
    fileDragger(file, presetNameLabel);
}

void QuillmereAudioProcessorEditor::exportSound()
{
    if (exportJob != nullptr)
        return;
    const auto& remembered = PluginSettings::settings.exportFolder;
    // juce::File expects an absolute path, so anything else becomes an empty File. An unset or
    // deleted folder fails isDirectory() and gives way to the music folder, and that in turn to
    // the home folder.
    auto folder = juce::File::isAbsolutePath(remembered) ? juce::File(remembered) : juce::File();
    if (!folder.isDirectory())
        folder = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    if (!folder.isDirectory())
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto suggested = folder.getChildFile(SoundFile::baseNameFor(processor.getProgramName(0)) + ".wav");

    juce::Component::SafePointer<QuillmereAudioProcessorEditor> safe(this);
    fileChooserPresenter(suggested, [safe](const juce::File& chosen) {
        if (auto* editor = safe.getComponent(); editor != nullptr && chosen != juce::File())
            editor->startExport(chosen);
    });
}

void QuillmereAudioProcessorEditor::startExport(const juce::File& target)
{
    // Checked again, as the chooser answers later and another export may have begun in the
    // meantime.
    if (exportJob != nullptr)
        return;
    const auto file = SoundFile::withWavExtension(target);
    PluginSettings::settings.exportFolder = file.getParentDirectory().getFullPathName();
    PluginSettings::Save();

    exportProgressPanel.setFileName(file.getFileName());
    exportProgressPanel.setProgress(0.0);
    exportStartedMs = juce::Time::getMillisecondCounterHiRes();
    juce::Component::SafePointer<QuillmereAudioProcessorEditor> safe(this);
    // The job's callback does nothing but post a message, so finishExport() runs on the message
    // thread whichever thread reports the end. Even if the job ends at once, the message is
    // handled after this function returns, when exportJob has been assigned.
    exportJob = std::make_unique<SoundExportJob>(processor.makeOneShotRequest(), file, [safe] {
        juce::MessageManager::callAsync([safe] {
            if (auto* editor = safe.getComponent())
                editor->finishExport();
        });
    });
}

// At the start of each frame, with the read-outs.
void QuillmereAudioProcessorEditor::updateExportProgress()
{
    if (exportJob == nullptr)
        return;
    exportProgressPanel.setProgress(exportJob->getProgress());
    // The panel's first appearance waits for progressDelayMs, so a short export finishes without a
    // flash of the overlay. Once it is showing, only the progress value changes.
    const bool showing = overlay.isVisible() && overlay.content == &exportProgressPanel;
    if (!showing && !exportJob->isFinished()
        && juce::Time::getMillisecondCounterHiRes() - exportStartedMs >= progressDelayMs)
    {
        // Only Cancel ends it early; a press beside the panel does not.
        overlay.closeOnClick = false;
        overlay.show(exportProgressPanel);
    }
}

void QuillmereAudioProcessorEditor::finishExport()
{
    // Goes on only with a job that has finished; an unfinished one would make the wait below hold
    // up the window.
    if (exportJob == nullptr || !exportJob->isFinished())
        return;
    // Moved out first, so exportJob is already empty while the panel closes and the message is
    // shown, and a new export can start.
    const auto job = std::move(exportJob);
    job->waitUntilFinished();
    if (overlay.content == &exportProgressPanel)
    {
        overlay.setVisible(false);
        overlay.closeOnClick = true;
    }
    if (!job->wasCancelled() && job->getError().isNotEmpty())
        messagePresenter("Export Failed", job->getError());
}

// Shows one box at a time. The box deletes itself when dismissed, as the last argument of
// enterModalState() asks, and messageBox then reads as null, so the delete here or in the
// destructor has no effect.
void QuillmereAudioProcessorEditor::showMessage(const juce::String& title, const juce::String& message)
{
    delete messageBox.getComponent();
    auto* box = new juce::AlertWindow(title, message, juce::MessageBoxIconType::WarningIcon, this);
    box->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
    messageBox = box;
    box->enterModalState(true, nullptr, true);
}
