// quillmere-snapshot [--width W | --scale S] [--hover PARAMETER_ID] [--note MS] out.png
//
// Builds the processor and its editor, sizes the window to W pixels wide (or
// S times the design width) at the panel's aspect ratio and writes what the
// editor draws as a PNG. Needs
// no display. --hover shows that parameter's read-out as if the mouse were
// over its control. --note plays middle C at full velocity and shows the
// panel MS milliseconds after it starts (the lamps lit or fading).

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace
{
int usage()
{
    std::fprintf(stderr, "usage: quillmere-snapshot [--width W | --scale S] [--hover PARAMETER_ID] [--note MS] out.png\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    int width = QuillmereAudioProcessorEditor::designWidth;
    juce::String hoverId;
    juce::String outPath;
    int noteMs = -1;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--width" && i + 1 < argc)
            width = juce::String(argv[++i]).getIntValue();
        else if (arg == "--scale" && i + 1 < argc)
            width = juce::roundToInt(QuillmereAudioProcessorEditor::designWidth * juce::String(argv[++i]).getDoubleValue());
        else if (arg == "--hover" && i + 1 < argc)
            hoverId = argv[++i];
        else if (arg == "--note" && i + 1 < argc)
            noteMs = juce::String(argv[++i]).getIntValue();
        else if (arg.startsWith("--") || outPath.isNotEmpty())
            return usage();
        else
            outPath = arg;
    }
    if (outPath.isEmpty() || width < 100 || width > 8000 || noteMs > 60000)
        return usage();

    juce::ScopedJuceInitialiser_GUI juceInit;
    int result = 0;
    {
        QuillmereAudioProcessor processor;
        auto editor = std::make_unique<QuillmereAudioProcessorEditor>(processor);
        // Exactly the asked width: the size limits only apply on a display.
        editor->setSize(width, static_cast<int>(static_cast<float>(width) / WindowSizing::aspectRatio));

        if (hoverId.isNotEmpty())
        {
            const int index = Quillmere::FindParameterIndex(hoverId.toStdString());
            auto* control = editor->getControlFor(index);
            if (control == nullptr)
            {
                std::fprintf(stderr, "unknown parameter %s\n", hoverId.toRawUTF8());
                return 2;
            }
            const juce::MouseEvent enter(juce::Desktop::getInstance().getMainMouseSource(), {},
                                         juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, control, control,
                                         juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);
            editor->mouseEnter(enter);
        }
        if (noteMs >= 0)
        {
            constexpr double rate = 48000.0;
            constexpr int block = 480; // 10 ms
            processor.prepareToPlay(rate, block);
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
            for (int elapsed = 0; elapsed == 0 || elapsed < noteMs; elapsed += 10)
            {
                buffer.clear();
                processor.processBlock(buffer, midi);
                midi.clear();
            }
        }
        editor->refreshReadouts();

        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(outPath);
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(image, stream))
        {
            std::fprintf(stderr, "cannot write %s\n", out.getFullPathName().toRawUTF8());
            result = 1;
        }
        else
            std::printf("%s: %d x %d\n", out.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    }
    return result;
}
