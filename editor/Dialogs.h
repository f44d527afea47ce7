#pragma once

#include "Controls.h"
#include "EmbeddedResources.h"
#include "OneShotRender.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Dims the whole panel and shows one panel (About, or the save dialog) in
// its centre. A press on the dimmed area hides it.
class ModalOverlay : public juce::Component
{
public:
    ModalOverlay();

    // Makes `panel` the one panel held (replacing any other) and centres it.
    void setContent(juce::Component& panel);
    // setContent, then shows the overlay above its siblings.
    void show(juce::Component& panel);

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    bool closeOnClick = true;
    juce::Component* content = nullptr; // not owned

private:
    void centreContent();
};

// The About panel: a dark card with the maker's web link.
class AboutDialog : public juce::Component
{
public:
    static constexpr const char* webAddress = "https://pellowick.com";

    AboutDialog();

    void paint(juce::Graphics& g) override;
    void resized() override;

    LabelButton webLink;
};

// A titled panel with one text field and a row of buttons; reports the
// text and the index of the button clicked.
class InputDialog : public RoundedPanel
{
public:
    using ResultCallback = std::function<void(const juce::String& text, int buttonIndex)>;

    InputDialog();

    void setContent(const juce::String& newTitle, const juce::StringArray& buttonLabels, ResultCallback callback);

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String title;
    ResultCallback onResult;
    juce::OwnedArray<juce::TextButton> buttons;
    juce::TextEditor textField;

private:
    EmbeddedResources::SharedFonts fonts;
};

// Shown while an export renders for longer than a moment: the file's name,
// how far the render has come and a button that stops it.
class ExportProgressPanel : public RoundedPanel
{
public:
    ExportProgressPanel();

    void setFileName(const juce::String& name);
    // `done`: the part of the longest render (10 s of sound) rendered so far.
    void setProgress(double done);

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String fileName;
    // Read by the bar's own timer on the message thread.
    double progress = 0.0;
    juce::ProgressBar bar{progress};
    juce::TextButton cancelButton{"Cancel"};

private:
    EmbeddedResources::SharedFonts fonts;
};
