// Every fast path against the plain code it stands in for: the same random
// session (notes, chords, automation of every parameter, poly and mono, the
// arpeggiator, bends, tempo changes) is rendered with every path on and with
// one path off, and the two must agree bit for bit.

#include "Engine.h"
#include "EventList.h"
#include "FastPaths.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Quillmere;

namespace
{

// One session's output, one entry per host sample in each channel. The length follows from
// duration and rate alone, so two renders of a session can be compared index by index.
struct Rendered
{
    std::vector<float> left, right;
};

// One random session; the same seed gives the same events.
Rendered RenderSession(uint32_t seed, double hostRate, double seconds)
{
    // Every choice below draws from this one generator, so the number and order of draws must not
    // depend on the engine's output or on which paths are on. Otherwise the two renders would play
    // different events.
    std::mt19937 random(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };

    auto engine = std::make_unique<Engine>();
    EXPECT_TRUE(engine->PrepareHostRate(hostRate));
    for (int index = 0; index < kNumParameters; ++index)
        engine->PostParameter(index, static_cast<float>(uniform(0.0, 1.0)));
    // Posted after the random values so that these two replace them at the start; later automation
    // may still move both.
    engine->PostParameter(kDecay, 0.5f);
    engine->PostParameter(kPolyMode, 1.0f);

    Rendered out;
    const int total = static_cast<int>(seconds * hostRate);
    out.left.resize(static_cast<size_t>(total));
    out.right.resize(static_cast<size_t>(total));
    for (int position = 0; position < total;)
    {
        // About a quarter of the blocks may reach 2048 samples, the others 300. The 1 + keeps the
        // loop advancing and below(length) from dividing by zero; the min ends the last block
        // exactly at total.
        const int length = std::min(total - position, 1 + below(below(4) == 0 ? 2048 : 300));
        EventList midi;
        if (below(4) == 0)
        {
            const int index = below(kNumParameters);
            // Poly mode stays on most of the time: the four-voice paths run there.
            const float value = index == kPolyMode ? (below(4) == 0 ? 0.0f : 1.0f)
                                                   : static_cast<float>(uniform(0.0, 1.0));
            engine->PostParameter(index, value);
        }
        if (below(20) == 0)
            engine->SetHostTempo(uniform(60.0, 200.0));
        if (below(30) == 0)
        {
            // A 14-bit bend goes out low seven bits first: 12000 becomes 96 and 93, since 93 * 128
            // + 96 = 12000.
            const int bend = below(16384);
            midi.Add(below(length), 0xE0, static_cast<uint8_t>(bend & 0x7f), static_cast<uint8_t>(bend >> 7));
        }
        const int notes = below(5) == 0 ? 1 + below(4) : 0;
        for (int n = 0; n < notes; ++n)
        {
            // Two in three are note-ons. Their velocity starts at 1, because MIDI reads a note-on
            // with velocity 0 as a note-off.
            const bool on = below(3) != 0;
            midi.Add(below(length), on ? 0x90 : 0x80, static_cast<uint8_t>(30 + below(60)),
                     static_cast<uint8_t>(on ? 1 + below(127) : 0));
        }
        // Positions were drawn in no order, and EventList hands events out as stored. The stable
        // sort keeps events at the same sample in the order they were added.
        std::stable_sort(midi.events.begin(), midi.events.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.position < b.position; });
        engine->Process(out.left.data() + position, out.right.data() + position, length, midi);
        position += length;
    }
    return out;
}

class FastPathOff : public ::testing::TestWithParam<FastPath>
{
protected:
    // The switches belong to no engine and outlive a test, so all go back on here, also after a
    // skip or a fatal failure.
    void TearDown() override
    {
        for (int p = 0; p < static_cast<int>(FastPath::kCount); ++p)
            SetFastPath(static_cast<FastPath>(p), true);
    }
};

TEST_P(FastPathOff, GivesTheSameSound)
{
    const FastPath path = GetParam();
    if (!FastPathAvailable(path))
        GTEST_SKIP() << FastPathName(path) << " does not exist on this processor";
    for (const auto& [seed, rate] : {std::pair{11u, 48000.0}, {12u, 44100.0}, {13u, 96000.0}})
    {
        SetFastPath(path, true);
        const Rendered on = RenderSession(seed, rate, 6.0);
        SetFastPath(path, false);
        const Rendered off = RenderSession(seed, rate, 6.0);
        SetFastPath(path, true);

        double peak = 0.0;
        // The size stands for no difference found; the first mismatch replaces it and later ones
        // are ignored.
        size_t firstDifference = on.left.size();
        for (size_t i = 0; i < on.left.size(); ++i)
        {
            peak = std::max({peak, std::fabs(double(on.left[i])), std::fabs(double(on.right[i]))});
            // Comparing bytes tells -0 from +0 and accepts identical NaNs, which == would not.
            if (firstDifference == on.left.size() &&
                (std::memcmp(&on.left[i], &off.left[i], sizeof(float)) != 0 ||
                 std::memcmp(&on.right[i], &off.right[i], sizeof(float)) != 0))
                firstDifference = i;
        }
        // Two silent renders would agree whatever the path did.
        ASSERT_GT(peak, 0.01) << "the session made no sound";
        // The message is built only on failure, when firstDifference is a valid index.
        EXPECT_EQ(firstDifference, on.left.size())
            << FastPathName(path) << " off, seed " << seed << " at " << rate << " Hz: first difference at "
            << firstDifference << " (" << on.left[firstDifference] << " vs " << off.left[firstDifference] << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(EachPath, FastPathOff,
                         ::testing::Values(FastPath::BlockVoice, FastPath::FourVoices, FastPath::VoiceLanes,
                                           FastPath::AvxLanes, FastPath::MathAvx2),
                         [](const ::testing::TestParamInfo<FastPath>& paramInfo) {
                             std::string name = FastPathName(paramInfo.param);
                             // GoogleTest allows only letters, digits and underscores in these
                             // names.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
