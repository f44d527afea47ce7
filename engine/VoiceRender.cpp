// The voice's render: the per-sample reference, a piece at a time through
// the block form or asleep, four voices at once, and what follows the
// generation (effects, gain, delay).

#include "QuillmereController.h"
#include "VoiceSteps.h"

#include "BlockScan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillmere
{

float QuillmereController::RenderSample()
{
    // 1. sweep.
    const float sw = SweepValue(sweepEnv.Step());

    // 2. LFO and its smoothed display value.
    lfoValue = LfoStep();
    lfoDisplayValue = lfoSmoother.Process(lfoValue);

    // 3. pitch.
    const float pitch = Pitch(PitchBase(), sw, lfoValue);

    // 4.-6. envelopes and amp (the velocity gain g is kept up to date by
    // UpdateVelocityGain).
    const float a2 = ampEnv.Step();
    const float a3 = clickEnv.Step();
    const float amp = a2 * velocityGain;

    // 7. noise, every sample in every mode.
    const float noise = noiseRandom.Step();

    // 8. the sound model. Where oscA plays `pitch` itself, its 2^x is the
    // filter key's, so it is computed once.
    float x;
    float pitchRatio;
    switch (mode)
    {
        case 1:
        {
            pitchRatio = Oscillator::NoteRatio(pitch);
            const float a = oscA.StepRatio(pitchRatio);
            x = oscB.Step(pitch + freqB + a * modB) + noiseGain * noise;
            break;
        }
        case 2:
        {
            pitchRatio = Oscillator::NoteRatio(pitch);
            const float a = oscA.StepRatio(pitchRatio);
            x = 0.5f * a + oscB.Step(pitch + freqC) + noiseGain * noise;
            break;
        }
        case 3:
        {
            const float bend = amp * egD;
            const float a = oscA.Step(pitch + bend);
            x = a + oscB.Step(pitch + freqD + bend) + noiseGain * noise;
            pitchRatio = -1.0f; // not computed
            break;
        }
        case 4:
        {
            pitchRatio = Oscillator::NoteRatio(pitch);
            const float a = oscA.StepRatio(pitchRatio);
            const float b = oscB.Step(pitch + freqE + a * modE + feedbackSample * fbE);
            feedbackSample = b;
            x = b + noiseGain * noise;
            break;
        }
        case 5:
            x = noise;
            pitchRatio = -1.0f;
            break;
        case 0:
        default:
            pitchRatio = Oscillator::NoteRatio(pitch);
            x = oscA.StepRatio(pitchRatio) + noiseGain * noise;
            break;
    }

    // 9. click.
    if (!ampEnv.ramp)
        x += Click(noise, a3);

    // 10. tone filter update, every fourth sample.
    if (filterCounter == 0)
        UpdateToneFilters(Cutoff(pitchRatio >= 0.0f ? pitchRatio : Oscillator::NoteRatio(pitch), lfoValue, amp));
    filterCounter = (filterCounter + 1) & 3;

    // 11. filters and level.
    float y = toneFilter.Process(x);
    y = toneFilter2.Process(y);
    return outputFilter.Process(y * amp);
}

void QuillmereController::RenderBlock(float* left, float* right, int count)
{
    while (count > 0)
    {
        const int n = count < kMaxBlock ? count : kMaxBlock;
        RenderPiece(left, right, n);
        left += n;
        right += n;
        count -= n;
    }
    publishedLfoDisplayValue.store(lfoDisplayValue, std::memory_order_relaxed);
}

void QuillmereController::RenderPiece(float* left, float* right, int count)
{
    float mono[kMaxBlock];
    AdvanceActivity(count);
    if (FallAsleep())
    {
        if (GenerateAsleep(mono, count))
        {
            effects.AdvanceSilent(count);
            delay.Process(mono, left, right, count); // mono is zero
            return;
        }
    }
    else
    {
        GenerateBlock(mono, count);
    }

    // 3. effects chain: hi-pass, fold, distortion, redux, low shelf, high shelf.
    effects.Process(mono, count);

    EndPiece(mono, left, right, count);
}

void QuillmereController::RenderFour(QuillmereController* const voices[4], float* const left[4],
                                     float* const right[4], int count)
{
    for (int done = 0; done < count;)
    {
        const int n = count - done < kMaxBlock ? count - done : kMaxBlock;
        float mono[4][kMaxBlock];
        bool silent[4] = {false, false, false, false};
        bool anySilent = false;
        QuillmereController* sounding[4];
        float* soundingMono[4];
        int soundingCount = 0;
        for (int v = 0; v < 4; ++v)
        {
            voices[v]->AdvanceActivity(n);
            if (voices[v]->FallAsleep())
            {
                silent[v] = voices[v]->GenerateAsleep(mono[v], n);
                anySilent |= silent[v];
            }
            else
            {
                sounding[soundingCount] = voices[v];
                soundingMono[soundingCount++] = mono[v];
            }
        }
        GenerateSeveral(sounding, soundingCount, soundingMono, n);
        EffectsChain* const chains[4] = {&voices[0]->effects, &voices[1]->effects, &voices[2]->effects,
                                         &voices[3]->effects};
        float* const blocks[4] = {mono[0], mono[1], mono[2], mono[3]};
        if (!anySilent)
            EffectsChain::ProcessFour(chains, blocks, n);
        else
            for (int v = 0; v < 4; ++v)
            {
                if (silent[v])
                    chains[v]->AdvanceSilent(n);
                else
                    chains[v]->Process(blocks[v], n);
            }
        DelayBlock* const delays[4] = {&voices[0]->delay, &voices[1]->delay, &voices[2]->delay, &voices[3]->delay};
        const float* const dry[4] = {mono[0], mono[1], mono[2], mono[3]};
        float* const toLeft[4] = {left[0] + done, left[1] + done, left[2] + done, left[3] + done};
        float* const toRight[4] = {right[0] + done, right[1] + done, right[2] + done, right[3] + done};
        for (int v = 0; v < 4; ++v)
            if (!silent[v])
                voices[v]->ApplyOutputGain(mono[v], n);
        DelayBlock::ProcessFour(delays, dry, toLeft, toRight, n);
        done += n;
    }
    for (int v = 0; v < 4; ++v)
        voices[v]->publishedLfoDisplayValue.store(voices[v]->lfoDisplayValue, std::memory_order_relaxed);
}

void QuillmereController::AdvanceActivity(int count)
{
    const float level = activityLevel - 0.00004f * static_cast<float>(count);
    activityLevel = level > 0.0f ? level : 0.0f;
    publishedActivityLevel.store(activityLevel, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Sleep (the rule is in the header, beside kSleepFloor)
//
// A sleeping voice feeds its output filter +0, so once that filter's history
// and the effects chain's are zero its output is zero and only the LFO, the
// sweep envelope and the delay's positions move.
// ---------------------------------------------------------------------------

bool QuillmereController::CanSleep() const
{
    auto finite = [](const Biquad& f) {
        return std::isfinite(f.x1) && std::isfinite(f.x2) && std::isfinite(f.y1) && std::isfinite(f.y2);
    };
    return shortcuts && ampEnv.value < kSleepFloor && ampEnv.output < kSleepFloor && clickEnv.value < kSleepFloor &&
           clickEnv.output < kSleepFloor && finite(toneFilter) && finite(toneFilter2);
}

bool QuillmereController::FallAsleep()
{
    if (!CanSleep())
        return false;
    ampEnv.value = ampEnv.output = 0.0f;
    clickEnv.value = clickEnv.output = 0.0f;
    ++sleepingPieces;
    return true;
}

bool QuillmereController::OutputAtRest() const
{
    const Biquad& o = outputFilter;
    return std::isfinite(outputGain) && o.x1 == 0.0 && o.x2 == 0.0 && o.y1 == 0.0 && o.y2 == 0.0 && effects.AtRest();
}

// The LFO over count sleeping samples: the same phase and lfoValue as
// count steps, in one exact jump where JumpPhase can; the display follows.
void QuillmereController::AdvanceLfoAsleep(int64_t count)
{
    if (count <= 0)
        return;
    double last = lfo.phase;
    if (JumpPhase(last, lfo.increment, count - 1))
    {
        lfoValue = LfoValueAt(last);
        JumpPhase(last, lfo.increment, 1);
        lfo.phase = last;
    }
    else
    {
        for (int64_t i = 0; i < count; ++i)
            lfoValue = LfoStep();
    }
    lfoDisplayValue = lfoValue;
    const double v = lfoValue;
    lfoSmoother.SetHistory(v, v, v, v);
}

bool QuillmereController::GenerateAsleep(float* mono, int count)
{
    if (sweepEnv.value < kSleepFloor && sweepEnv.output < kSleepFloor)
        sweepEnv.value = sweepEnv.output = 0.0f;
    if (!(sweepEnv.value == 0.0f && sweepEnv.output == 0.0f && std::isfinite(sweepEnv.coefficient)))
        for (int i = 0; i < count; ++i)
            sweepEnv.Step();
    AdvanceLfoAsleep(count);
    if (OutputAtRest())
    {
        // Zeros in give zeros out; two steps also turn a history of -0
        // (left by y x amp for a negative y) into the +0 that the rest of
        // the piece would leave.
        for (int i = 0; i < count && i < 2; ++i)
            outputFilter.Process(0.0f);
        std::fill(mono, mono + count, 0.0f);
        ++silentPieces;
        return true;
    }
    if (outputFilter.RestsOnZeros())
    {
        // Only the effects are still settling (a low hi-pass takes seconds
        // to reach exact zero); the output filter would give +0 throughout.
        std::fill(mono, mono + count, 0.0f);
        outputFilter.SetHistory(0.0, 0.0, 0.0, 0.0);
        ++restingFilterPieces;
        return false;
    }
    for (int i = 0; i < count; ++i)
        mono[i] = outputFilter.Process(0.0f);
    return false;
}

bool QuillmereController::CanSkip() const
{
    return CanSleep() && ampEnv.value == 0.0f && ampEnv.output == 0.0f && clickEnv.value == 0.0f &&
           clickEnv.output == 0.0f && sweepEnv.value == 0.0f && sweepEnv.output == 0.0f &&
           std::isfinite(sweepEnv.coefficient) && activityLevel == 0.0f && OutputAtRest() && delay.QuietAhead();
}

void QuillmereController::SkipAsleep(int count)
{
    AdvanceLfoAsleep(count);
    effects.AdvanceSilent(count);
    delay.AdvanceQuiet(count);
    publishedLfoDisplayValue.store(lfoDisplayValue, std::memory_order_relaxed);
}

// 4.-7. of the per-voice path, after the effects chain.
void QuillmereController::EndPiece(float* mono, float* left, float* right, int count)
{
    ApplyOutputGain(mono, count);

    // 6.-7. stereo delay; guard 2 is inside DelayBlock::Process.
    delay.Process(mono, left, right, count);
}

void QuillmereController::ApplyOutputGain(float* mono, int count)
{
    // 4.-5. output gain and guard 1 (a runaway sample is above 1e6 or not
    // finite), in one pass.
    if (!ScaleWithin(mono, count, outputGain, 1000000.0f))
    {
        ClearRunningState();
        for (int i = 0; i < count; ++i)
            mono[i] = 0.0f;
    }
}

void QuillmereController::ClearRunningState()
{
    oscA.phase = 0.0;
    oscB.phase = 0.0;
    lfo.phase = 0.0;
    toneFilter.Clear();
    toneFilter2.Clear();
    outputFilter.Clear();
    lfoSmoother.Clear();
    effects.Clear(); // hiPass, lowShelf, highShelf histories and reduxPhase
    sweepEnv.value = 0.0f;
    ampEnv.value = 0.0f;
    clickEnv.value = 0.0f;
    feedbackSample = 0.0f;
    filterCounter = 0;
}

} // namespace Quillmere
