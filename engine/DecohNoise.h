#pragma once

#include <array>
#include <cstdint>

namespace lab
{

/** The noise responses of the decoherence node: a xorshift32 generator per channel, its
    seeding, and the raised-cosine bump envelope with the response's normalisation gain. */
namespace decohnoise
{
    /** Generator state of channel `channel` for a seed. The arithmetic is modulo 2^32 on
        purpose: done in signed int it would overflow for every seed. */
    constexpr uint32_t seedState (int seed, int channel) noexcept
    {
        return static_cast<uint32_t> (seed) * 7919u
             - static_cast<uint32_t> (channel) * 1640531527u
             - 1640519182u;
    }

    /** One xorshift32 step; the value lies in [-1, 1 - 2^-23] and is exact in float. */
    inline float next (uint32_t& state) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }

    /** The generator's step is linear over GF(2), so n steps are one 32 x 32 bit matrix: a
        column per state bit. This lets a reset place a generator where a response will need
        it without drawing every value in between. */
    struct Jump
    {
        std::array<uint32_t, 32> columns {};
    };

    /** The matrix of `steps` generator steps. */
    Jump jumpOf (uint64_t steps) noexcept;

    /** The state that `steps` steps from `state` reach. */
    uint32_t apply (const Jump& jump, uint32_t state) noexcept;

    /** Writes `count` noise values for the response positions from `position` on. Positions
        at or past `length` get 0 and do not step the generator, so a channel's generator
        always supplies exactly the samples of each response, in order. */
    void fill (uint32_t& state, float* dest, int position, int count, int length) noexcept;

    /** Weights `count` samples at response positions from `position` on by the bump envelope
        of a response of `length` samples whose rise takes the fraction `rise`, times `gain`.
        Positions at or past `length` become 0. The same as envelopeWeights, then applyWeights. */
    void applyEnvelope (float* samples, int position, int count, int length, float rise, float gain) noexcept;

    /** The bump envelope's weights alone, for `count` positions from `position` on (0 at or
        past `length`): the channels of a response share them. */
    void envelopeWeights (float* weights, int position, int count, int length, float rise) noexcept;

    /** samples[i] * weights[i] * gain for the positions before `length`, 0 from there on. */
    void applyWeights (float* samples, const float* weights, int position, int count, int length, float gain) noexcept;

    /** The gain that gives a response of `length` samples unit energy on average. */
    float gainForLength (int length) noexcept;
}

} // namespace lab
