// The hosted editor driven the way a user drives it (see HostedEditorFixture.h):
// MIDI learn from a control's menu, and the lamps following the audio.

#include "HostedEditorFixture.h"

using namespace hosted_editor;

namespace
{
// The Decay fader covers {442, 242, 80, 289} of the artwork; its middle is
// always on the fader, wherever the cap stands.
constexpr juce::Point<int> kDecayFaderMiddle{442 + 40, 242 + 144};
// The trigger lamp covers {55, 531, 24, 24}: its middle is the lit disc.
constexpr juce::Point<int> kTriggerLampMiddle{55 + 12, 531 + 12};
} // namespace

// Right-click on the Decay fader, "Midi Learn" from its menu, then a
// controller: the controller is learned and drives the parameter the host
// sees (the plug-in hands the value to its parameter on the message thread).
TEST_P(HostedEditor, EditorOpensAndClosesAndLearnsAController)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run to open the editor)";
    FakeUser user;
    ASSERT_TRUE(user.usable()) << "no XTEST extension on this display";

    ASSERT_NO_FATAL_FAILURE(loadAndPrepare());
    auto* decay = ourParameters(plugin())[Quillmere::kDecay];
    ASSERT_NE(decay, nullptr);
    decay->setValueNotifyingHost(1.0f);
    ASSERT_NO_FATAL_FAILURE(openEditor(user, 200));
    const auto onFader = onScreen(kDecayFaderMiddle);

    // Right-click on the fader: its menu opens at the pointer.
    const auto before = user.topLevelWindows();
    user.moveTo(onFader);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    user.click(3);
    std::optional<WindowBox> menu;
    ASSERT_TRUE(pumpUntil([&] {
        menu = user.newTopLevelWindow(before);
        return menu.has_value();
    })) << "no menu opened on a right-click at " << onFader.toString() << " (plug-in window at "
        << inner->screen.toString() << ")";
    // Its only item (nothing is learned yet) fills it: "Midi Learn".
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
    menu = user.newTopLevelWindow(before);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->screen.expanded(40).contains(onFader)) << "a window opened away from the pointer at "
                                                              << menu->screen.toString();
    user.moveTo(menu->screen.getCentre());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    user.click(1);
    ASSERT_TRUE(pumpUntil([&] { return !user.newTopLevelWindow(before).has_value(); })) << "the menu stays open";
    // Away from the controls, so nothing shows a hover.
    user.moveTo(inner->screen.getPosition() + juce::Point<int>(2, 2));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);

    // The host keeps playing blocks while its message loop runs: an LV2 host
    // learns of the parameter's change from the block after the plug-in made it.
    const auto decayBecomes = [&](float value) {
        return pumpUntil([&] {
            play(std::nullopt);
            return std::abs(decay->getValue() - value) < 1.0e-6f;
        });
    };
    play(juce::MidiMessage::controllerEvent(1, 21, 64));
    EXPECT_TRUE(decayBecomes(0.5039f)) << "Decay is " << decay->getValue(); // 64 / 127 on the 0.0001 grid
    play(juce::MidiMessage::controllerEvent(1, 21, 0));
    EXPECT_TRUE(decayBecomes(0.0f)) << "Decay is " << decay->getValue();

    closeEditor();
}

// The hosted editor's lamps follow the audio with nobody driving the editor
// but the window's own frames: a note in a block lights the trigger lamp on
// screen, in the window the host embeds.
TEST_P(HostedEditor, EditorOpensAndClosesAndItsTriggerLampLightsForANote)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run to open the editor)";
    FakeUser user;
    ASSERT_NE(user.display, nullptr);

    ASSERT_NO_FATAL_FAILURE(loadAndPrepare());
    ASSERT_NO_FATAL_FAILURE(openEditor(user, 300));
    const auto onLamp = onScreen(kTriggerLampMiddle);

    // Dark while nothing plays (the dark lamp's red is 0x37, the lit one's 0xDA).
    const int dark = user.redAt(onLamp);
    EXPECT_GE(dark, 0);
    EXPECT_LT(dark, 0x70) << "the trigger lamp is lit before any note";

    // A loud note in one block: the level holds until the next block, so the
    // lamp stays lit for the window's frames to find.
    play(juce::MidiMessage::noteOn(1, 60, 1.0f));
    int lit = dark;
    EXPECT_TRUE(pumpUntil([&] {
        lit = user.redAt(onLamp);
        return lit >= 0xA0;
    })) << "the trigger lamp did not light: red " << lit << ", dark " << dark;

    closeEditor();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedEditor, ::testing::Values("VST3", "LV2"));
