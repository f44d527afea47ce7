#pragma once

// The plainest form of a voice's sub-chunk under the sleep rule, one sample
// at a time, written from the rule as the voice's header states it rather
// than from the engine's code: the model the engine's default path must
// match bit for bit. An awake voice runs RenderSample(), the per-sample
// reference of sound generation; a sleeping one holds its sources and moves
// only what the rule lets move. The effects chain, output gain, guard and
// delay follow as in every voice.

#include "Engine.h"
#include "QuillmereController.h"

#include <cmath>
#include <cstdint>

class SleepingVoiceReference final : public Quillmere::VoiceRenderer
{
public:
    static constexpr float kFloor = 5.9604644775390625e-08f; // 2^-24
    static constexpr int kPiece = 64;

    uint64_t sleepingPieces = 0;

    void RenderVoice(Quillmere::QuillmereController& voice, float* left, float* right, int count) override
    {
        for (int done = 0; done < count; done += kPiece)
        {
            const int n = count - done < kPiece ? count - done : kPiece;
            Piece(voice, left + done, right + done, n);
        }
    }

private:
    static bool Finite(const Quillmere::Biquad& f)
    {
        return std::isfinite(f.x1) && std::isfinite(f.x2) && std::isfinite(f.y1) && std::isfinite(f.y2);
    }

    static float LfoAt(double phase, bool triangle)
    {
        if (triangle)
            return 2.0f * static_cast<float>(phase < 0.5 ? 2.0 * phase : -2.0 * (phase - 1.0)) - 1.0f;
        return phase < 0.5 ? -1.0f : 1.0f;
    }

    void Piece(Quillmere::QuillmereController& v, float* left, float* right, int n)
    {
        float mono[kPiece];

        const float level = v.activityLevel - 0.00004f * static_cast<float>(n);
        v.activityLevel = level > 0.0f ? level : 0.0f;

        const bool asleep = v.ampEnv.value < kFloor && v.ampEnv.output < kFloor && v.clickEnv.value < kFloor &&
                            v.clickEnv.output < kFloor && Finite(v.toneFilter) && Finite(v.toneFilter2);
        if (asleep)
        {
            ++sleepingPieces;
            v.ampEnv.value = v.ampEnv.output = 0.0f;
            v.clickEnv.value = v.clickEnv.output = 0.0f;
            if (v.sweepEnv.value < kFloor && v.sweepEnv.output < kFloor)
                v.sweepEnv.value = v.sweepEnv.output = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                v.sweepEnv.Step();
                const double phase = v.lfo.phase;
                v.lfoValue = LfoAt(phase, v.lfoTriangle);
                double next = phase + v.lfo.increment;
                if (next >= 1.0)
                    next -= 1.0;
                v.lfo.phase = next;
                mono[i] = v.outputFilter.Process(0.0f);
            }
            v.lfoDisplayValue = v.lfoValue;
            v.lfoSmoother.SetHistory(v.lfoValue, v.lfoValue, v.lfoValue, v.lfoValue);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                mono[i] = v.RenderSample();
        }

        v.effects.Process(mono, n);

        // Output gain, then the runaway guard: above 1e6 or not finite.
        bool runaway = false;
        for (int i = 0; i < n; ++i)
        {
            mono[i] *= v.outputGain;
            runaway |= !(std::fabs(mono[i]) <= 1.0e6f);
        }
        if (runaway)
        {
            v.ClearRunningState();
            for (int i = 0; i < n; ++i)
                mono[i] = 0.0f;
        }

        v.delay.Process(mono, left, right, n);
    }
};
