// The Standalone application: the framework's window and plug-in holder, with
// our JACK device type (audio outputs and a MIDI input on one client) in
// place of the framework's, which has no MIDI port.

#include "JackDevice.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace Quillmere::Standalone
{
class App : public juce::JUCEApplication
{
public:
    App()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        auto* settings = properties.getUserSettings();

        // The framework's holder opens an audio device inside its constructor,
        // before a device type can be added to its device manager. So it is
        // built with the saved choice hidden and a device name that matches
        // nothing: it opens no device (an ALSA or JACK client opened and
        // closed again at once would flicker in other programs' patchbays).
        // The real choice is made below, once our JACK type is in the list.
        constexpr const char* audioSetupKey = "audioSetup";
        const bool hadChoice = settings->getXmlValue(audioSetupKey) != nullptr;
        const auto savedChoice = settings->getValue(audioSetupKey);
        settings->removeValue(audioSetupKey);
        juce::AudioDeviceManager::AudioDeviceSetup noDeviceYet;
        noDeviceYet.outputDeviceName = "-";

        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings, false, juce::String(), &noDeviceYet);

        if (hadChoice)
            settings->setValue(audioSetupKey, savedChoice);

        auto& holder = *window->pluginHolder;
        auto jack = std::make_unique<JackDeviceType>(getApplicationName(), holder.player.getMidiMessageCollector());
        jack->scanForDevices();
        const bool jackPlays = jack->getDeviceNames(false).size() > 0;
        holder.deviceManager.addAudioDeviceType(std::move(jack));

        // With no device chosen before, a running JACK server wins over ALSA:
        // on a JACK (or PipeWire) system the ALSA devices are usually taken
        // or routed through it anyway. This is not stored as a choice, so the
        // next start decides again.
        if (!hadChoice && jackPlays)
            holder.deviceManager.setCurrentAudioDeviceType("JACK", false);
        else
            holder.reloadAudioDeviceState(false, juce::String(), nullptr);

        window->setVisible(true);
    }

    void shutdown() override
    {
        // The JACK device hands MIDI to the holder's player, which the holder
        // destroys before its device manager: stop the device first.
        if (window != nullptr)
            window->getDeviceManager().closeAudioDevice();
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace Quillmere::Standalone

// The framework's Standalone entry point asks for this when
// JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP is set.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new Quillmere::Standalone::App();
}
