/*
 * Draws a sound as a picture, with its waveform above a spectrogram on a logarithmic frequency
 * scale, and encodes pictures as PNG. drawPlot divides the image into two panels with the same
 * left edge and width, which lets one time axis serve both. The panels are painted before the
 * axis, because they fill their areas and would cover its lines. The colours and the decibel floor
 * are shared constants, so the spectrogram and its colour scale agree.
 */
#include "Plot.h"

#include "Fft.h"

#if QUILLMERE_RENDER_HAS_FONTS
 #include "BinaryData.h"
#endif

#include <algorithm>
#include <cmath>

namespace QuillmereRender
{
namespace
{
const juce::Colour kBackground(0xff12141a);
const juce::Colour kPanel(0xff0a0b0f);
const juce::Colour kGrid(0xff2a2e38);
const juce::Colour kText(0xffc8ccd4);
// Both channel colours are translucent, so the left waveform still shows where the right is drawn
// over it. The legend uses them opaque.
const juce::Colour kLeft(0xd95ac8ff);
const juce::Colour kRight(0x99ffa03c);

constexpr double kLowestFrequency = 20.0;
constexpr float kFloorDb = -110.0f;

// Text must show on a machine without system fonts too, so the plug-in's
// embedded Open Sans is used when the build has it.
juce::Font plotFont(float height)
{
#if QUILLMERE_RENDER_HAS_FONTS
    // Static, so the font data is parsed once, at the first call. If that gives no typeface, the
    // default font below is used.
    static const auto typeface =
        juce::Typeface::createSystemTypefaceFor(BinaryData::OpenSansRegular_ttf, BinaryData::OpenSansRegular_ttfSize);
    if (typeface != nullptr)
        return juce::Font(typeface).withHeight(height);
#endif
    return juce::Font(height);
}

// Black through purple, red and orange to pale yellow.
juce::Colour heatColour(float db)
{
    static const juce::Colour stops[] = {juce::Colour(0xff000004), juce::Colour(0xff2a0b54), juce::Colour(0xff9f2a63),
                                         juce::Colour(0xfff7810e), juce::Colour(0xfffcffa4)};
    // Maps the floor to 0 and 0 dB to 4, one unit per pair of stops: -55 dB gives 2, exactly the
    // middle stop. Levels outside the range take the end colours.
    const float x = juce::jlimit(0.0f, 1.0f, (db - kFloorDb) / -kFloorDb) * 4.0f;
    // At 0 dB x is 4, so the index is held at 3 to keep i + 1 inside the array; the blend is then
    // entirely the last stop.
    const int i = std::min(3, static_cast<int>(x));
    return stops[i].interpolatedWith(stops[i + 1], x - static_cast<float>(i));
}

double niceStep(double span, int maxTicks)
{
    double step = std::pow(10.0, std::floor(std::log10(std::max(span, 1e-9) / maxTicks)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (span / (step * factor) <= maxTicks)
            return step * factor;
    return step * 10.0;
}

juce::String frequencyLabel(double hz)
{
    // The grid's labels from 1000 Hz up are whole thousands, so no decimals are needed.
    return hz >= 1000.0 ? juce::String(hz / 1000.0, 0) + "k" : juce::String(static_cast<int>(hz));
}

void drawRotatedLabel(juce::Graphics& g, const juce::String& text, float centreX, float centreY)
{
    // Restores the transform on return; without it, whatever is drawn next would be rotated too.
    juce::Graphics::ScopedSaveState state(g);
    // A quarter turn anticlockwise about the label's centre, so the text reads upwards and the
    // 300-pixel width of its box becomes its height.
    g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, centreX, centreY));
    g.drawText(text, juce::Rectangle<float>(centreX - 150.0f, centreY - 10.0f, 300.0f, 20.0f),
               juce::Justification::centred);
}

void drawWaveform(juce::Graphics& g, const juce::AudioBuffer<float>& audio, juce::Rectangle<int> area)
{
    g.setColour(kPanel);
    g.fillRect(area);

    g.setFont(plotFont(13.0f));
    for (const float level : {1.0f, 0.5f, 0.0f, -0.5f, -1.0f})
    {
        const float y = static_cast<float>(area.getCentreY()) - level * static_cast<float>(area.getHeight()) * 0.5f;
        g.setColour(kGrid);
        g.drawHorizontalLine(juce::roundToInt(y), static_cast<float>(area.getX()), static_cast<float>(area.getRight()));
        g.setColour(kText);
        g.drawText(juce::String(level, level == 0.0f ? 0 : 1), area.getX() - 44, juce::roundToInt(y) - 8, 38, 16,
                   juce::Justification::centredRight);
    }

    const int samples = audio.getNumSamples();
    const int width = area.getWidth();
    const float half = static_cast<float>(area.getHeight()) * 0.5f;
    const float centre = static_cast<float>(area.getCentreY());
    for (int channel = 0; channel < std::min(2, audio.getNumChannels()); ++channel)
    {
        g.setColour(channel == 0 ? kLeft : kRight);
        const float* data = audio.getReadPointer(channel);
        for (int x = 0; x < width; ++x)
        {
            // Each column covers its share of the samples. The product needs 64 bits: 60 seconds
            // at 44.1 kHz are 2,646,000 samples, which times 1000 columns exceeds an int.
            const int from = static_cast<int>(static_cast<juce::int64>(x) * samples / width);
            // With fewer samples than columns the share can be empty, so at least one sample is
            // read: 100 samples over 1000 columns show each sample in ten columns.
            const int to = std::max(from + 1, static_cast<int>(static_cast<juce::int64>(x + 1) * samples / width));
            // Starts inverted, so a column that read nothing keeps low above high and is skipped
            // below. This is the case for empty audio.
            float low = 1.0f, high = -1.0f;
            for (int i = from; i < std::min(to, samples); ++i)
            {
                low = std::min(low, data[i]);
                high = std::max(high, data[i]);
            }
            if (low > high)
                continue;
            const float top = centre - juce::jlimit(-1.0f, 1.0f, high) * half;
            const float bottom = centre - juce::jlimit(-1.0f, 1.0f, low) * half;
            // At least one pixel high, or silence and flat stretches would vanish.
            g.fillRect(static_cast<float>(area.getX() + x), top, 1.0f, std::max(1.0f, bottom - top));
        }
    }

    g.setFont(plotFont(14.0f));
    g.setColour(kLeft.withAlpha(1.0f));
    g.drawText("L", area.getRight() - 50, area.getY() + 6, 20, 16, juce::Justification::centred);
    g.setColour(kRight.withAlpha(1.0f));
    g.drawText("R", area.getRight() - 28, area.getY() + 6, 20, 16, juce::Justification::centred);
}

void drawSpectrogram(juce::Graphics& g, const juce::AudioBuffer<float>& audio, double rate, juce::Rectangle<int> area)
{
    const int width = area.getWidth();
    const int height = area.getHeight();
    const double nyquist = rate * 0.5;
    const double logLow = std::log(kLowestFrequency);
    const double logHigh = std::log(nyquist);

    // About 85 ms per frame: enough resolution for a kick's fundamental.
    const int order = juce::jlimit(8, 15, juce::roundToInt(std::log2(rate * 0.085)));
    const Fft fft(order);
    const int size = fft.getSize();

    const int samples = audio.getNumSamples();
    std::vector<float> mono(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            sum += audio.getSample(c, i);
        // The mean of the channels, so identical channels keep their level; parts in opposite
        // phase cancel.
        mono[static_cast<size_t>(i)] = sum / static_cast<float>(std::max(1, audio.getNumChannels()));
    }

    // Row y covers the bins between its upper and lower edge frequencies.
    std::vector<int> rowFirstBin(static_cast<size_t>(height)), rowLastBin(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
    {
        // Row 0 starts at the Nyquist frequency and the last row ends at 20 Hz, with equal ratios
        // between the edges.
        const auto edge = [&](double row) { return std::exp(logHigh - (logHigh - logLow) * row / height); };
        const double binWidth = rate / size;
        rowLastBin[static_cast<size_t>(y)] = std::min(size / 2, static_cast<int>(std::floor(edge(y) / binWidth)));
        // Low rows are narrower than a bin and may have none between their edges. With bins of
        // 11.7 Hz, a row from 20 to 21 Hz gets a last bin of 1 and a first of 2; the minimum makes
        // both 1, so the row reads the bin just below instead of staying empty.
        rowFirstBin[static_cast<size_t>(y)] =
            std::min(rowLastBin[static_cast<size_t>(y)], static_cast<int>(std::ceil(edge(y + 1) / binWidth)));
    }

    // Not cleared, as the loops below set each pixel.
    juce::Image picture(juce::Image::RGB, width, height, false);
    {
        // The scope ends this pixel access before the picture is drawn.
        juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::writeOnly);
        std::vector<float> frame(static_cast<size_t>(size));
        std::vector<double> magnitudes;
        const double fullScale = size / 4.0; // a full-scale sine through the Hann window
        for (int x = 0; x < width; ++x)
        {
            // The frame is centred on the middle of the column's time span, which lines the
            // spectrogram up with the waveform above. Near both ends it reaches past the sound and
            // is filled with zeros.
            const auto centre = static_cast<juce::int64>((x + 0.5) * samples / width);
            for (int i = 0; i < size; ++i)
            {
                const auto index = centre - size / 2 + i;
                frame[static_cast<size_t>(i)] = index >= 0 && index < samples ? mono[static_cast<size_t>(index)] : 0.0f;
            }
            fft.hannMagnitudes(frame.data(), magnitudes);
            for (int y = 0; y < height; ++y)
            {
                // The loudest bin stands for the row, so a narrow peak stays visible in high rows
                // that cover many bins. A tenth of fullScale gives -20 dB; zero has no logarithm
                // and takes the floor.
                double peak = 0.0;
                for (int bin = rowFirstBin[static_cast<size_t>(y)]; bin <= rowLastBin[static_cast<size_t>(y)]; ++bin)
                    peak = std::max(peak, magnitudes[static_cast<size_t>(bin)]);
                const float db = peak > 0.0 ? static_cast<float>(20.0 * std::log10(peak / fullScale)) : kFloorDb;
                pixels.setPixelColour(x, y, heatColour(db));
            }
        }
    }
    g.drawImageAt(picture, area.getX(), area.getY());

    g.setFont(plotFont(13.0f));
    // Factors 2, 5 and 10 give each decade's lines without drawing a power of ten twice. At 48 kHz
    // the range check leaves 20 Hz to 20 kHz.
    for (const double decade : {10.0, 100.0, 1000.0, 10000.0, 100000.0})
        for (const double factor : {2.0, 5.0, 10.0})
        {
            const double hz = decade * factor;
            if (hz < kLowestFrequency || hz > nyquist)
                continue;
            // The inverse of the row edges above, so a line sits at the row that shows its
            // frequency; a change to one scale needs the other changed too.
            const int y = area.getY()
                          + juce::roundToInt((logHigh - std::log(hz)) / (logHigh - logLow) * height);
            g.setColour(juce::Colours::white.withAlpha(0.18f));
            g.drawHorizontalLine(y, static_cast<float>(area.getX()), static_cast<float>(area.getRight()));
            g.setColour(kText);
            g.drawText(frequencyLabel(hz), area.getX() - 44, y - 8, 38, 16, juce::Justification::centredRight);
        }

    // Colour scale.
    const juce::Rectangle<int> bar(area.getRight() + 16, area.getY(), 14, height);
    for (int y = 0; y < height; ++y)
    {
        // Runs from 0 dB in the top row to the floor in the bottom one. The labels use the same
        // height - 1: on a bar of 111 rows, -20 dB is at row 20.
        g.setColour(heatColour(kFloorDb * static_cast<float>(y) / static_cast<float>(height - 1)));
        g.fillRect(bar.getX(), bar.getY() + y, bar.getWidth(), 1);
    }
    g.setColour(kText);
    for (int db = 0; db >= static_cast<int>(kFloorDb); db -= 20)
    {
        const int y = bar.getY() + juce::roundToInt(static_cast<float>(db) / kFloorDb * static_cast<float>(height - 1));
        g.drawText(juce::String(db) + " dB", bar.getRight() + 4, y - 8, 60, 16, juce::Justification::centredLeft);
    }
}

// Both rectangles must share their left edge and width: x is worked out from the upper one and
// used for both.
void drawTimeAxis(juce::Graphics& g, double seconds, juce::Rectangle<int> top, juce::Rectangle<int> bottom)
{
    const double step = niceStep(seconds, 12);
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 needs one, 0.05 two.
    const int decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : (step >= 0.01 ? 2 : 3));
    g.setFont(plotFont(13.0f));
    // Each time is a multiple of the step, so rounding errors do not add up, and the small
    // tolerance keeps a tick that falls on the very end.
    for (int tick = 0; tick * step <= seconds + 1e-9; ++tick)
    {
        const double t = tick * step;
        const int x = top.getX() + juce::roundToInt(t / std::max(seconds, 1e-9) * top.getWidth());
        g.setColour(kGrid);
        g.drawVerticalLine(x, static_cast<float>(top.getY()), static_cast<float>(top.getBottom()));
        g.setColour(juce::Colours::white.withAlpha(0.12f));
        g.drawVerticalLine(x, static_cast<float>(bottom.getY()), static_cast<float>(bottom.getBottom()));
        g.setColour(kText);
        g.drawText(juce::String(t, decimals), x - 40, bottom.getBottom() + 4, 80, 16, juce::Justification::centred);
    }
}
} // namespace

juce::Image drawPlot(const juce::AudioBuffer<float>& audio, double rate, const juce::String& title, int width,
                     int height)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(kBackground);

    // The left margin holds tick labels and the rotated captions, the right one the colour scale
    // with its labels. The margins and the gap take 206 pixels of width and 136 of height, so the
    // image must be clearly larger.
    const int left = 96, right = 110, top = 48, bottomMargin = 62, gap = 26;
    const int plotWidth = width - left - right;
    const int available = height - top - bottomMargin - gap;
    const juce::Rectangle<int> wave(left, top, plotWidth, available * 3 / 10);
    // Gets what the waveform leaves, so rounding loses no row: a height of 800 leaves 664, split
    // into 199 and 465.
    const juce::Rectangle<int> spectrum(left, wave.getBottom() + gap, plotWidth, available - wave.getHeight());

    g.setColour(kText);
    g.setFont(plotFont(18.0f));
    g.drawText(title, left, 10, plotWidth, 28, juce::Justification::centredLeft);

    const double seconds = audio.getNumSamples() / rate;
    drawWaveform(g, audio, wave);
    drawSpectrogram(g, audio, rate, spectrum);
    drawTimeAxis(g, seconds, wave, spectrum);

    g.setColour(kText);
    g.setFont(plotFont(15.0f));
    drawRotatedLabel(g, "Amplitude", 22.0f, static_cast<float>(wave.getCentreY()));
    drawRotatedLabel(g, "Frequency (Hz)", 22.0f, static_cast<float>(spectrum.getCentreY()));
    g.drawText("Time (s)", spectrum.getX(), spectrum.getBottom() + 28, spectrum.getWidth(), 24,
               juce::Justification::centred);
    return image;
}

bool writePng(const juce::Image& image, const juce::File& temporary, juce::String& error)
{
    juce::FileOutputStream stream(temporary);
    if (stream.failedToOpen())
    {
        error = "cannot write '" + temporary.getFullPathName() + "'";
        return false;
    }
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, stream))
    {
        error = "encoding the picture failed";
        return false;
    }
    // Output is buffered, so a write error may appear only at the flush; the status is read after
    // it.
    stream.flush();
    if (stream.getStatus().failed())
    {
        error = "writing the picture failed: " + stream.getStatus().getErrorMessage();
        return false;
    }
    return true;
}
} // namespace QuillmereRender
