#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace qevtest
{

/** The samples of a canonical WAV (44-byte header) as doubles from -1 to 1: PCM of 8, 16,
    24 or 32 bits, or 32-bit float; the first channel only. Empty when it is none of these. */
inline std::vector<double> readCanonicalWav (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (!file.loadFileAsData (bytes) || bytes.getSize() < 44)
        return {};

    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto tag = juce::ByteOrder::littleEndianShort (data + 20);
    const auto channels = juce::ByteOrder::littleEndianShort (data + 22);
    const auto bits = juce::ByteOrder::littleEndianShort (data + 34);
    const size_t frameBytes = (size_t) channels * bits / 8;

    if (channels == 0 || frameBytes == 0)
        return {};

    std::vector<double> samples;

    for (size_t at = 44; at + frameBytes <= bytes.getSize(); at += frameBytes)
    {
        const auto* p = data + at;

        if (tag == 3 && bits == 32)
        {
            float value;
            std::memcpy (&value, p, 4);
            samples.push_back (value);
        }
        else if (tag == 1 && bits == 8)
            samples.push_back ((p[0] - 128) / 128.0);
        else if (tag == 1 && bits == 16)
            samples.push_back ((juce::int16) juce::ByteOrder::littleEndianShort (p) / 32768.0);
        else if (tag == 1 && bits == 24)
            samples.push_back (juce::ByteOrder::littleEndian24Bit (p) / 8388608.0);
        else if (tag == 1 && bits == 32)
            samples.push_back ((juce::int32) juce::ByteOrder::littleEndianInt (p) / 2147483648.0);
        else
            return {};
    }

    return samples;
}

/** The power spectrum of samples, averaged over segments of segmentSize (a power of 2) under
    a 7-term Blackman-Harris window, whose side lobes lie below -180 dB, so that a full-scale
    tone hides nothing down to the alias and noise levels measured here; its main lobe spans
    7 bins either side. Scaled so that a sine of amplitude A sums to A^2 / 2 over its lobe
    (see sineLevelDb). Averaging segments steadies the noise floor, so that a harmonic stands
    out of it rather than of a chance peak.
*/
class Spectrum
{
public:
    /** Bins either side of a sine's centre that hold its power. */
    static constexpr size_t lobe = 8;

    Spectrum (const std::vector<double>& samples, double sampleRate, size_t segmentSize = 16384)
        : size (segmentSize)
        , rate (sampleRate)
        , power (segmentSize / 2 + 1, 0.0)
    {
        std::vector<double> window (size);
        double windowSquares = 0.0;

        for (size_t i = 0; i < size; ++i)
        {
            const auto x = 2.0 * juce::MathConstants<double>::pi * (double) i / (double) size;
            window[i] = 0.27105140069342 - 0.43329793923448 * std::cos (x)
                        + 0.21812299954311 * std::cos (2 * x) - 0.06592544638803 * std::cos (3 * x)
                        + 0.01081174209837 * std::cos (4 * x) - 0.00077658482522 * std::cos (5 * x)
                        + 0.00001388721735 * std::cos (6 * x);
            windowSquares += window[i] * window[i];
        }

        // A sine of amplitude A puts A^2 / 4 * N * sum(w^2) into its lobe (Parseval), which
        // this scale makes A^2 / 2, its mean square; white noise's bins sum to its own.
        const auto scale = 2.0 / (windowSquares * (double) size);
        int segments = 0;

        for (size_t start = 0; start + size <= samples.size(); start += size, ++segments)
        {
            std::vector<std::complex<double>> bins (size);

            for (size_t i = 0; i < size; ++i)
                bins[i] = samples[start + i] * window[i];

            transform (bins);

            for (size_t k = 0; k < power.size(); ++k)
                power[k] += std::norm (bins[k]) * scale;
        }

        for (auto& p : power)
            p /= juce::jmax (1, segments);
    }

    size_t binOf (double frequency) const { return (size_t) std::lround (frequency * (double) size / rate); }
    double frequencyOf (size_t bin) const { return (double) bin * rate / (double) size; }
    size_t numBins() const { return power.size(); }

    /** The level in dBFS of a sine at frequency (a full-scale sine reads 0 dB): its lobe's
        power. */
    double sineLevelDb (double frequency) const { return levelDb (lobePower (binOf (frequency))); }

    /** The highest sine level anywhere from fromHz to toHz. */
    double highestSineDb (double fromHz, double toHz) const
    {
        double highest = 0.0;

        for (auto k = juce::jmax (lobe, binOf (fromHz)); k <= binOf (toHz) && k + lobe < power.size(); ++k)
            highest = std::max (highest, lobePower (k));

        return levelDb (highest);
    }

    /** The level of a sine's lobe at frequency over the floor around it (the mean of the bins
        from 2 to 8 lobes away on either side, times the lobe's width), in dB. */
    double overLocalFloorDb (double frequency) const
    {
        const auto centre = binOf (frequency);
        double floor = 0.0;
        int counted = 0;

        for (size_t distance = 2 * lobe; distance <= 8 * lobe; ++distance)
        {
            if (centre > distance)
                floor += power[centre - distance], ++counted;

            if (centre + distance < power.size())
                floor += power[centre + distance], ++counted;
        }

        return 10.0
               * std::log10 (lobePower (centre)
                             / ((double) (2 * lobe + 1) * floor / juce::jmax (1, counted)));
    }

    /** The RMS level of everything from fromHz to toHz in dBFS as AES17 has it: a full-scale
        sine reads 0 dB. The bins hold mean squares, so their sum is the band's. */
    double rmsDb (double fromHz, double toHz) const
    {
        double sum = 0.0;

        for (auto k = binOf (fromHz); k <= binOf (toHz) && k < power.size(); ++k)
            sum += power[k];

        return levelDb (sum);
    }

private:
    double lobePower (size_t centre) const
    {
        double sum = 0.0;

        for (size_t k = centre > lobe ? centre - lobe : 0; k <= centre + lobe && k < power.size(); ++k)
            sum += power[k];

        return sum;
    }

    /** A lobe's power, A^2 / 2 for a sine of amplitude A, as dB of A against full scale. */
    static double levelDb (double meanSquare)
    {
        return 10.0 * std::log10 (std::max (1e-30, 2.0 * meanSquare));
    }

    static void transform (std::vector<std::complex<double>>& a)
    {
        const auto n = a.size();

        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;

            for (; j & bit; bit >>= 1)
                j ^= bit;

            j ^= bit;

            if (i < j)
                std::swap (a[i], a[j]);
        }

        for (size_t length = 2; length <= n; length <<= 1)
        {
            const auto angle = -2.0 * juce::MathConstants<double>::pi / (double) length;
            const std::complex<double> step (std::cos (angle), std::sin (angle));

            for (size_t i = 0; i < n; i += length)
            {
                std::complex<double> w (1.0);

                for (size_t k = 0; k < length / 2; ++k, w *= step)
                {
                    const auto u = a[i + k];
                    const auto v = a[i + k + length / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + length / 2] = u - v;
                }
            }
        }
    }

    size_t size;
    double rate;
    std::vector<double> power;
};

} // namespace qevtest
