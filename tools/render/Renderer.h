#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

class QuillmereAudioProcessor;

// The offline renderer: runs the processor as a host would (play head,
// blocks, MIDI at sample positions) and collects the output.
namespace QuillmereRender
{
constexpr double kMinRate = 22050.0;
constexpr double kMaxRate = 192000.0;
constexpr double kDefaultTempo = 120.0;
// A tail ends once the output has stayed below this for the hold time.
constexpr double kSilenceDb = -90.0;
constexpr double kTailCapSeconds = 30.0;
// The longest --seconds we accept (an hour of stereo float at 192 kHz is 5.5 GB).
constexpr double kMaxSeconds = 600.0;

struct TimedMessage
{
    double seconds;
    juce::MidiMessage message;
};

// Every channel message of every track, in time order (stable across
// tracks), with the tempo map applied. `firstTempo` gets the first tempo
// of the file, or 0 when it has none.
bool readMidiFile(const juce::File& file, std::vector<TimedMessage>& events, double& firstTempo,
                  juce::String& error);

// The built-in groove at the given tempo: four bars, accents, ghost notes,
// pitched hits and a fill.
std::vector<TimedMessage> demoGroove(double bpm);

// The host's transport as a play head: playing from sample 0 at a fixed
// tempo in 4/4, advanced by the render loop after every block.
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    HostPlayHead(double sampleRate, double bpm) : rate(sampleRate), tempo(bpm) {}

    void setSamplePosition(juce::int64 samples) { position = samples; }
    juce::Optional<PositionInfo> getPosition() const override;

private:
    double rate;
    double tempo;
    juce::int64 position = 0;
};

struct RenderSettings
{
    double rate = 48000.0;
    int blockSize = 512;
    double tempo = kDefaultTempo;
    // > 0: exactly this long; otherwise until the sound has decayed.
    double seconds = -1.0;
    bool compensateLatency = true;
    double tailCapSeconds = kTailCapSeconds;
};

struct RenderResult
{
    juce::AudioBuffer<float> audio;
    int latency = 0;
    bool compensated = false;
    bool hitTailCap = false;
};

using ProgressCallback = std::function<void(double fraction)>;

// Prepares `processor` for the settings (call before loading a sound).
void prepareProcessor(juce::AudioProcessor& processor, const RenderSettings& settings);

// Plays `events` through a prepared processor. Messages at the same time
// keep their order. Without a fixed length the render runs until the
// output has stayed below -90 dBFS for longer than the longest delay
// echo gap after the last event, capped at tailCapSeconds, and is cut
// after its last sample above -90 dBFS.
RenderResult render(QuillmereAudioProcessor& processor, const std::vector<TimedMessage>& events,
                    const RenderSettings& settings, const ProgressCallback& progress = {});

struct Levels
{
    float peakDb;
    float rmsDb;
};
// Over both channels; -inf for silence.
Levels measureLevels(const juce::AudioBuffer<float>& audio);

enum class SampleFormat
{
    int16,
    int24,
    float32
};
int bitsPerSample(SampleFormat format);
juce::String describe(SampleFormat format);

// Fails (with a message) when `target` cannot be created: a missing or
// read-only folder, or a folder in its place. Nothing is created.
bool checkWritable(const juce::File& target, juce::String& error);

// A file built beside its target and moved into place only when complete,
// so a failure never leaves a half-written file under the target's name.
// Destroying it without commit() removes the temporary.
class PendingFile
{
public:
    explicit PendingFile(const juce::File& target);
    const juce::File& getTemporary() const { return temporary.getFile(); }
    const juce::File& getTarget() const { return target; }
    bool commit(juce::String& error);

private:
    juce::File target;
    juce::TemporaryFile temporary;
};

// Writes the WAV to the pending file's temporary. No metadata chunks, so
// the same audio always gives the same bytes.
bool writeWav(PendingFile& file, const juce::AudioBuffer<float>& audio, double rate, SampleFormat format,
              juce::String& error);
} // namespace QuillmereRender
