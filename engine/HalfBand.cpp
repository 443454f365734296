/*
 * Builds the 64 odd-phase taps once by mirroring a stored half, then implements the decimator and
 * the interpolator on one dot product over a sliding history. Each call is split into pieces no
 * longer than the history's spare room. Each piece appends its samples after the kept history,
 * filters, and then shifts the newest 63 odd (and 32 even) samples back to the front, so the
 * pieces join without a seam. The decimator's consumed count carries the pairing of samples from
 * one piece to the next.
 */
#include "HalfBand.h"

#include <algorithm>

namespace lab
{

namespace
{
    constexpr std::array<float, 32> firstHalf {
        -1.79440633e-06f, 6.09539075e-06f, -1.42141726e-05f, 2.80718268e-05f,
        -5.0167986e-05f, 8.36678737e-05f, -0.000132487403f, 0.0002013747f,
        -0.000295987207f, 0.000422965299f, -0.000590004667f, 0.000805934076f,
        -0.00108080718f, 0.00142602553f, -0.00185451494f, 0.00238099252f,
        -0.00302237854f, 0.00379843498f, -0.00473276293f, 0.00585436542f,
        -0.00720013259f, 0.00881885737f, -0.0107779093f, 0.0131747453f,
        -0.016157737f, 0.0199663285f, -0.0250150636f, 0.0320896767f,
        -0.0428792685f, 0.0617854595f, -0.104967691f, 0.317929834f
    };

    constexpr std::array<float, 64> mirrored() noexcept
    {
        std::array<float, 64> taps {};

        // Tap k and tap 63 - k share one stored value, which makes the 64 taps symmetric.
        for (size_t k = 0; k < 32; ++k)
            taps[k] = taps[63 - k] = firstHalf[k];

        return taps;
    }

    // Longest chunk the histories are sized for, as the chain chunks its blocks.
    int halfOf (int maxBlockSize) noexcept { return std::max (1, maxBlockSize) / 2; }
}

const std::array<float, 64> halfBandTaps = mirrored();

float halfBandDot (const float* p) noexcept
{
    float sum = 0.0f;

    for (size_t k = 0; k < 64; ++k)
        sum += halfBandTaps[k] * p[k];

    return sum;
}

//==============================================================================
void HalfBandDecimator::prepare (int maxBlockSize)
{
    // Example: maxBlockSize 512 gives half 256, so 321 odd slots and 290 even slots; process then
    // works in pieces of 2 × (290 - 33) = 514 samples.
    oddHistory.assign (static_cast<size_t> (halfOf (maxBlockSize) + 2 + 63), 0.0f);
    evenHistory.assign (static_cast<size_t> (halfOf (maxBlockSize) + 2 + 32), 0.0f);
    consumed = 0;
}

void HalfBandDecimator::clear() noexcept
{
    std::fill (oddHistory.begin(), oddHistory.end(), 0.0f);
    std::fill (evenHistory.begin(), evenHistory.end(), 0.0f);
    consumed = 0;
}

int HalfBandDecimator::process (const float* x, int n, float* out) noexcept
{
    // A longer stretch than the histories were sized for goes in pieces; the pairing makes
    // that give the same result.
    const int capacity = 2 * (static_cast<int> (evenHistory.size()) - 33);

    // Before prepare the histories are empty, so capacity is negative and nothing is written.
    if (capacity < 2)
        return 0;

    int produced = 0;

    for (int done = 0; done < n;)
    {
        const int piece = std::min (capacity, n - done);
        produced += processPiece (x + done, piece, out + produced);
        done += piece;
    }

    return produced;
}

int HalfBandDecimator::processPiece (const float* x, int n, float* out) noexcept
{
    float* odd = oddHistory.data();
    float* even = evenHistory.data();
    const int parity = static_cast<int> (consumed & 1);
    int j = parity;
    int k = 0;
    int outputs = 0;

    // The first sample completes the pair the previous chunk began.
    if (parity == 1)
    {
        odd[63] = x[0];
        outputs = 1;
    }

    // Example: with consumed 0 and n = 5, this pairs (x0, x1) and (x2, x3) for two outputs. x4
    // goes to the even history alone and consumed becomes 5, so the next piece's first sample
    // completes x4's pair.
    while (parity + 2 * k + 1 < n)
    {
        even[32 + k] = x[j];
        odd[63 + parity + k] = x[j + 1];
        j += 2;
        ++k;
        ++outputs;
    }

    int evenWritten = k;

    if (j < n)
        even[32 + evenWritten++] = x[j];

    consumed += n;

    // The even term is the centre tap. With parity 1 the pending first-of-pair sample already sits
    // one slot lower, which is why the index is shifted.
    for (int l = 0; l < outputs; ++l)
        out[l] = halfBandDot (odd + l) + 0.5f * even[l + 1 - parity];

    std::copy (odd + outputs, odd + outputs + 63, odd);
    std::copy (even + evenWritten, even + evenWritten + 32, even);
    return outputs;
}

//==============================================================================
void HalfBandInterpolator::prepare (int maxBlockSize)
{
    history.assign (static_cast<size_t> (halfOf (maxBlockSize) + 6 + 63), 0.0f);
}

void HalfBandInterpolator::clear() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
}

void HalfBandInterpolator::process (const float* input, int count, float* out) noexcept
{
    const int capacity = static_cast<int> (history.size()) - 63;

    if (capacity < 1)
        return;

    for (int done = 0; done < count;)
    {
        const int piece = std::min (capacity, count - done);
        processPiece (input + done, piece, out + 2 * done);
        done += piece;
    }
}

void HalfBandInterpolator::processPiece (const float* input, int count, float* out) noexcept
{
    float* h = history.data();
    std::copy (input, input + count, h + 63);

    for (int i = 0; i < count; ++i)
    {
        // The factor 2 restores the level lost to doubling the rate. The odd outputs are the
        // centre tap 0.5 times 2, which is the delayed half-rate sample itself.
        out[2 * i] = 2.0f * halfBandDot (h + i);
        out[2 * i + 1] = h[i + 32];
    }

    std::copy (h + count, h + count + 63, h);
}

} // namespace lab
