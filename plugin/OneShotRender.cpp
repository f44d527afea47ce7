#include "OneShotRender.h"

#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace OneShotRender
{
namespace
{
struct TimedEvent
{
    int64_t position; // host sample
    Quillmere::MidiEvent event;
};

// Hands the engine the events that fall into one block.
class BlockEvents final : public Quillmere::MidiEventSource
{
public:
    BlockEvents(const std::vector<TimedEvent>& all, size_t& next, int64_t blockStart, int blockLength)
        : events(all), cursor(next), start(blockStart), end(blockStart + blockLength)
    {
    }

    bool Next(Quillmere::MidiEvent& event) override
    {
        if (cursor >= events.size() || events[cursor].position >= end)
            return false;
        event = events[cursor].event;
        event.position = static_cast<int>(std::max<int64_t>(0, events[cursor].position - start));
        ++cursor;
        return true;
    }

private:
    const std::vector<TimedEvent>& events;
    size_t& cursor;
    int64_t start;
    int64_t end;
};

Quillmere::MidiEvent noteMessage(bool on)
{
    Quillmere::MidiEvent event;
    event.size = 3;
    event.data[0] = on ? 0x90 : 0x80;
    event.data[1] = static_cast<uint8_t>(kNote);
    event.data[2] = on ? static_cast<uint8_t>(kVelocity) : 0;
    return event;
}

// How long the key is held, in seconds: a sixteenth, which only an
// arpeggio would hear, or, when the arpeggiator is on, a bar of 4/4 less
// kBarLineLead, so that the arpeggio plays its pattern once.
double noteSeconds(Quillmere::Engine& engine, double tempo)
{
    const double beat = 60.0 / tempo;
    return engine.GetArp().active ? 4.0 * beat - kBarLineLead : 0.25 * beat;
}

// The longest time between two echoes of an audible delay, in host
// samples: the output may be silent that long and still come back.
int64_t longestEchoGap(Quillmere::Engine& engine, double rate)
{
    return static_cast<int64_t>(std::ceil(engine.LongestEchoGap() * rate));
}
} // namespace

Result Render(const Request& request, const std::function<void(double)>& progress, const std::atomic<bool>* cancel)
{
    Result result;
    // On the heap: the engine's voices are large.
    auto engine = std::make_unique<Quillmere::Engine>();
    for (int i = 0; i < Quillmere::kNumParameters; ++i)
    {
        const float value = request.values[static_cast<size_t>(i)];
        engine->PostParameter(i, std::isfinite(value) ? value : Quillmere::parameterDefaults[i]);
    }
    engine->ApplyPendingChanges();

    double rate = request.sampleRate;
    if (!(std::isfinite(rate) && rate > 0.0 && rate <= kMaxRate && engine->PrepareHostRate(rate)))
    {
        rate = kDefaultRate;
        engine->PrepareHostRate(rate);
    }
    if (request.tempo > 0.0)
        engine->SetHostTempo(request.tempo);
    result.sampleRate = rate;
    result.latency = engine->GetLatency();

    const double noteTempo = request.tempo >= 1.0 && std::isfinite(request.tempo) ? request.tempo : kDefaultTempo;
    const auto noteOff = static_cast<int64_t>(std::llround(noteSeconds(*engine, noteTempo) * rate));
    const std::vector<TimedEvent> events = {{0, noteMessage(true)}, {noteOff, noteMessage(false)}};

    const int block = std::max(1, request.blockSize);
    const auto latency = static_cast<int64_t>(result.latency);
    const auto limit = static_cast<int64_t>(std::llround(kMaxSeconds * rate));
    const auto quiet = static_cast<int64_t>(std::llround(kQuietSeconds * rate));
    const float threshold = static_cast<float>(std::pow(10.0, kSilenceDb / 20.0));

    // Room for a typical hit; longer sounds grow the vectors.
    result.left.reserve(static_cast<size_t>(2.0 * rate) + static_cast<size_t>(block));
    result.right.reserve(static_cast<size_t>(2.0 * rate) + static_cast<size_t>(block));
    std::vector<float> left(static_cast<size_t>(block));
    std::vector<float> right(static_cast<size_t>(block));

    int64_t rendered = 0;  // host samples out of the engine
    int64_t lastLoud = -1; // output index of the last sample above the threshold
    int64_t echoGap = 0;
    size_t nextEvent = 0;
    for (;;)
    {
        const auto produced = result.numSamples();
        if (produced >= limit)
            break;
        // Not before the note is over, and not while an echo may still come.
        if (produced > noteOff && produced - (lastLoud + 1) >= quiet + echoGap)
            break;
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        {
            result.cancelled = true;
            return result;
        }

        // Output sample p is engine sample p + latency; the note at engine
        // sample 0 is heard at output sample 0.
        BlockEvents source(events, nextEvent, rendered, block);
        engine->Process(left.data(), right.data(), block, source, nullptr);
        if (rendered == 0)
            echoGap = longestEchoGap(*engine, rate); // the delays have their settings now

        for (int i = 0; i < block; ++i)
        {
            if (rendered + i < latency)
                continue;
            const auto l = left[static_cast<size_t>(i)];
            const auto r = right[static_cast<size_t>(i)];
            result.left.push_back(l);
            result.right.push_back(r);
            if (std::abs(l) > threshold || std::abs(r) > threshold)
                lastLoud = result.numSamples() - 1;
        }
        rendered += block;
        if (progress)
            progress(std::min(1.0, static_cast<double>(result.numSamples()) / static_cast<double>(limit)));
    }

    const auto wanted = lastLoud + 1 + quiet;
    result.reachedLimit = wanted > limit;
    const auto length = std::min({wanted, limit, result.numSamples()});
    result.left.resize(static_cast<size_t>(length));
    result.right.resize(static_cast<size_t>(length));
    return result;
}
} // namespace OneShotRender
