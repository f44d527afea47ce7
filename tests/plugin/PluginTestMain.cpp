#include "PluginPaths.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The parameter state runs timers: the framework must be initialised once
// per test process, with no display needed.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginPaths::TemporaryApplicationDataFolder applicationData; // never the user's own folders
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
