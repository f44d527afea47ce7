#include <juce_events/juce_events.h>
#include "../common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
// Hosts install their own X error handlers; without one, Xlib ends the
// process on the first harmless error (a window manager atom missing on a
// bare virtual display).
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// The hosted plug-ins create their folders and settings under the user's
// configuration folder (~/.config on Linux, found through HOME): point HOME at
// a fresh temporary folder so that tests never touch the real one.
int main(int argc, char** argv)
{
    const auto config = quillmere::test::makeScratchFolder("quillmere-hosting");
    setenv("HOME", config.getFullPathName().toRawUTF8(), 1);

    XSetErrorHandler(ignoreXErrors);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    config.deleteRecursively();
    return result;
}
