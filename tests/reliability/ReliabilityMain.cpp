#include "PluginPaths.h"
#include "TestSeed.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The framework initialised once per process (the parameter state runs
// timers); the application-data folder is a fresh temporary one, never the
// user's own.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginPaths::TemporaryApplicationDataFolder applicationData;
    ::testing::InitGoogleTest(&argc, argv);
    (void) reliabilitySeed();
    return RUN_ALL_TESTS();
}
