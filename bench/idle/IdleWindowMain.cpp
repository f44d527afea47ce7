// bench_idle_window [--size WxH] [--timer-ms N]
//
// The smallest GUI application the framework allows, built with the same
// modules and flags as the plug-in and started the same way as the
// Standalone: one document window (title bar with minimise and close
// buttons, as the Standalone's) holding an opaque component that paints one
// colour, and optionally a timer whose callback does nothing. Runs until a
// signal or the close button ends it. bench/editor_idle_cpu.py measures its
// process CPU with the window idle: the floor the idle editor is compared with.

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace
{
struct Panel : juce::Component
{
    Panel() { setOpaque(true); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF242221)); }
};

struct EmptyTimer : juce::Timer
{
    void timerCallback() override {}
};

struct Window : juce::DocumentWindow
{
    Window(int width, int height)
        : DocumentWindow("Idle window", juce::Colours::darkgrey,
                         DocumentWindow::minimiseButton | DocumentWindow::closeButton)
    {
        setTitleBarButtonsRequired(DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);
        panel.setSize(width, height);
        setContentNonOwned(&panel, true);
        centreWithSize(getWidth(), getHeight());
    }
    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
    Panel panel;
};

class App : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "bench_idle_window"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        int width = 1530, height = 1050, timerMs = 0;
        const auto args = getCommandLineParameterArray();
        bool ok = true;
        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--size" && i + 1 < args.size())
            {
                const auto size = args[++i];
                width = size.upToFirstOccurrenceOf("x", false, false).getIntValue();
                height = size.fromFirstOccurrenceOf("x", false, false).getIntValue();
            }
            else if (args[i] == "--timer-ms" && i + 1 < args.size())
                timerMs = args[++i].getIntValue();
            else
                ok = false;
        }
        if (!ok || width < 50 || height < 50 || width > 8000 || height > 8000 || timerMs < 0)
        {
            std::fprintf(stderr, "usage: bench_idle_window [--size WxH] [--timer-ms N]\n");
            setApplicationReturnValue(2);
            quit();
            return;
        }
        window = std::make_unique<Window>(width, height);
        window->setVisible(true);
        if (timerMs > 0)
            timer.startTimer(timerMs);
    }

    void shutdown() override
    {
        timer.stopTimer();
        window = nullptr;
    }

private:
    std::unique_ptr<Window> window;
    EmptyTimer timer;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new App(); }

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
