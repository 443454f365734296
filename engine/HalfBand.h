#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lab
{

/** The odd phase of a 127-tap half-band low-pass whose centre tap is 0.5 and whose other even
    taps are 0: 64 symmetric taps summing to 0.5. */
extern const std::array<float, 64> halfBandTaps;

/** Sum over the 64 taps of tap k times p[k]. */
float halfBandDot (const float* p) noexcept;

/** Halves the rate of one channel: output q is the half-band low-pass of the input at sample
    2q - 62, so it lags the newest input sample of its pair by 63 samples. The pairing carries
    over between chunks, so the output does not depend on how the stream is cut. */
struct HalfBandDecimator
{
    std::vector<float> oddHistory;  // the last 63 second-of-pair samples, then this chunk's
    std::vector<float> evenHistory; // the last 32 first-of-pair samples, then this chunk's
    int64_t consumed = 0;

    /** Sizes the histories for chunks of at most max(1, maxBlockSize) samples, cleared. */
    void prepare (int maxBlockSize);
    void clear() noexcept;

    /** Takes n input samples and writes the half-rate samples they complete; returns how many. */
    int process (const float* input, int n, float* output) noexcept;

private:
    int processPiece (const float* input, int n, float* output) noexcept;
};

/** Doubles the rate of one channel with the same half-band filter (31 half-rate samples of
    delay). */
struct HalfBandInterpolator
{
    std::vector<float> history; // the last 63 half-rate samples, then this chunk's

    /** Sizes the history for the half-rate chunks that full-rate chunks of at most
        max(1, maxBlockSize) samples produce, cleared. */
    void prepare (int maxBlockSize);
    void clear() noexcept;

    /** Writes 2 x count full-rate samples for `count` half-rate ones. */
    void process (const float* input, int count, float* output) noexcept;

private:
    void processPiece (const float* input, int count, float* output) noexcept;
};

} // namespace lab
