/*
 * Dims the editor and shows one panel at a time in its middle, and lays out and paints the panels
 * used there: a link card, a text prompt and an export progress display. The overlay holds a plain
 * pointer, so a panel must live for as long as it is the content. The prompt is filled through
 * setContent() before it is shown and hands its text and button index to a callback; hiding the
 * overlay afterwards is left to that callback. The progress panel stores values that its bar and
 * title lines read.
 */
#include "Dialogs.h"

#include "LookAndFeel.h"

ModalOverlay::ModalOverlay()
{
    setPaintingIsUnclipped(true);
}

void ModalOverlay::setContent(juce::Component& panel)
{
    // Detaches the old panel without deleting it, so its owner can show it again.
    if (content != nullptr)
        removeAllChildren();
    content = &panel;
    panel.setVisible(true);
    addAndMakeVisible(panel);
    centreContent();
}

void ModalOverlay::show(juce::Component& panel)
{
    setContent(panel);
    setVisible(true);
    // Above every control (and the grip), taking the keyboard from them.
    toFront(true);
}

void ModalOverlay::mouseDown(const juce::MouseEvent& e)
{
    // Presses on the panel itself are the panel's business.
    if (e.eventComponent == this && closeOnClick)
        setVisible(false);
}

void ModalOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xB2000000));
}

void ModalOverlay::resized()
{
    if (content != nullptr)
        centreContent();
}

void ModalOverlay::centreContent()
{
    // The panel carries its own scale: centre what is seen, not its bounds.
    const auto centre = getLocalBounds().getCentre().toFloat();
    // Bounds are in the panel's own units, before its transform. With a scale of 1.5 and the
    // overlay's centre at (750, 540), inner is (500, 360); scaling that point brings it back to
    // (750, 540).
    const auto inner = centre.transformedBy(content->getTransform().inverted());
    content->setBounds(content->getBounds().withCentre(inner.roundToInt()));
}

//==============================================================================
AboutDialog::AboutDialog()
{
    webLink.setButtonText(webAddress);
    webLink.setColour(juce::Label::textColourId, juce::Colours::white);
    webLink.onClick = [] { juce::URL(webAddress).launchInDefaultBrowser(); };
    addAndMakeVisible(webLink);
    setSize(550, 180);
}

void AboutDialog::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xFF1A1A1A));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 5.0f);
}

void AboutDialog::resized()
{
    webLink.setBounds(30, 100, getWidth() / 2 - 60, 24);
}

//==============================================================================
InputDialog::InputDialog()
{
    borderColour = ColourPrimary;
    borderThickness = 1.5;
    cornerRadius = 10.0;
    textField.setMultiLine(false);
    setSize(450, 200);
}

void InputDialog::setContent(const juce::String& newTitle, const juce::StringArray& buttonLabels,
                             ResultCallback callback)
{
    title = newTitle;
    onResult = std::move(callback);

    // Deletes the old buttons, which also takes them out of this component's children.
    buttons.clear();
    for (int i = 0; i < buttonLabels.size(); ++i)
    {
        auto* button = buttons.add(new juce::TextButton(buttonLabels[i]));
        button->onClick = [this, i] {
            // A copy: the callback may give the dialog new content, which
            // replaces onResult and these buttons while it runs.
            auto report = onResult;
            if (report)
                report(textField.getText(), i);
        };
        addAndMakeVisible(button);
    }

    textField.clear(); // also forgets the undo history
    textField.repaint();
    addAndMakeVisible(textField);

    // The size has not changed, so nothing else would place the new buttons.
    resized();
    repaint();
}

void InputDialog::paint(juce::Graphics& g)
{
    RoundedPanel::paint(g);
    g.setColour(juce::Colour(0xB2D05A27));
    g.setFont(fonts->light(24.0f));
    g.drawFittedText(title, 10, 10, getWidth() - 20, 50, juce::Justification::centredTop, 3);
}

void InputDialog::resized()
{
    // setFont() covers text entered later, applyFontToAllText() the text already in the field.
    textField.setFont(fonts->regular(16.0f));
    textField.applyFontToAllText(fonts->regular(16.0f));
    textField.setBounds(getWidth() / 2 - 200, 70, 400, 25);

    const int n = buttons.size();
    // The row is 115 * n - 15 wide, as the last button has no gap after it. Two buttons in a width
    // of 450 start at x = 117 and 232, and the row ends at 332.
    const int x0 = (getWidth() - 115 * n + 15) / 2;
    for (int i = 0; i < n; ++i)
        buttons[i]->setBounds(x0 + 115 * i, getHeight() - 40, 100, 25);
}

//==============================================================================
ExportProgressPanel::ExportProgressPanel()
{
    borderColour = ColourPrimary;
    borderThickness = 1.5;
    cornerRadius = 10.0;
    bar.setColour(juce::ProgressBar::foregroundColourId, ColourPrimary);
    addAndMakeVisible(bar);
    addAndMakeVisible(cancelButton);
    setSize(450, 170);
}

void ExportProgressPanel::setFileName(const juce::String& name)
{
    fileName = name;
    repaint();
}

void ExportProgressPanel::setProgress(double done)
{
    // A fraction of 0.25 with a 10 s limit reads "2.5 s rendered". The bar refers to this member,
    // so storing the value is enough to move it.
    progress = juce::jlimit(0.0, 1.0, done);
    // Seconds of sound rather than a percentage: most sounds end long before the limit.
    bar.setTextToDisplay(juce::String(progress * OneShotRender::kMaxSeconds, 1) + " s rendered");
}

void ExportProgressPanel::paint(juce::Graphics& g)
{
    RoundedPanel::paint(g);
    g.setColour(juce::Colour(0xB2D05A27));
    g.setFont(fonts->light(24.0f));
    g.drawFittedText("Exporting", 10, 10, getWidth() - 20, 30, juce::Justification::centredTop, 1);
    g.setColour(ColourAlmostWhite);
    g.setFont(fonts->regular(16.0f));
    g.drawFittedText(fileName, 20, 45, getWidth() - 40, 22, juce::Justification::centred, 1);
}

void ExportProgressPanel::resized()
{
    bar.setBounds(25, 78, getWidth() - 50, 24);
    cancelButton.setBounds((getWidth() - 100) / 2, getHeight() - 40, 100, 25);
}
