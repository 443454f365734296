/*
 * Turns a sample rate and a ChainConfig into the chain's frame sizes, hops, offsets, spreads and
 * total latency in samples. Rates above 64 kHz double every size and spread through one
 * multiplier. chainLatencySamples plans the default configuration with only latencyShort taken
 * from the mode and returns the plan's total.
 */
#include "ChainConfig.h"

#include <algorithm>
#include <cmath>

namespace lab
{

double sanitiseSampleRate (double sampleRate) noexcept
{
    // NaN, infinities, zero and negative rates all become fallbackSampleRate; any finite positive
    // rate passes unchanged.
    return (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : fallbackSampleRate;
}

namespace
{
    // Spreads are whole multiples of 64 samples, scaled with the rate multiplier.
    int32_t quantiseSpread (int32_t requested, int32_t limit, int32_t multiplier) noexcept
    {
        // The request is clamped to 0..limit, rounded down to a multiple of 64, then scaled:
        // request 900, limit 896, multiplier 2 gives 896 / 64 = 14, then 14 * 2 * 64 = 1792.
        return (std::clamp (requested, 0, limit) / 64) * multiplier * 64;
    }
}

ChainPlan planChain (double sampleRate, const ChainConfig& config) noexcept
{
    const auto fs = sanitiseSampleRate (sampleRate);
    // 96000 gives 2 and 48000 gives 1; exactly 64000 still gives 1.
    const int32_t m = fs > 64000.0 ? 2 : 1;
    const bool isShort = config.latencyShort;

    ChainPlan plan;
    plan.hpssSize = (config.hpssSize > 0 ? config.hpssSize : 2048) * m;
    plan.hpssHop = plan.hpssSize / 2;
    plan.hpssLook = isShort ? 2 : 4;
    plan.tonalSize = (isShort ? 2048 : 4096) * m;
    plan.tonalOffset = 384 * m;

    plan.decohPart = (config.decohPart > 0 ? config.decohPart : (isShort ? 1024 : 2048)) * m;

    if (config.halfRateDecoh)
        plan.decohPart = std::max (256, plan.decohPart);

    plan.decohPart2 = config.decohPart2 > 0 ? config.decohPart2 * m : 0;

    // An offset is kept only if it is positive and, once scaled, still lies inside decohPart;
    // otherwise 128 * m (or 768 * m for the second node) is used.
    plan.decohOffset = (config.decohOffset > 0 && config.decohOffset * m < plan.decohPart)
                           ? config.decohOffset * m : 128 * m;
    plan.decoh2Offset = (config.decoh2Offset > 0 && config.decoh2Offset * m < plan.decohPart)
                            ? config.decoh2Offset * m : 768 * m;

    // The cap of hpssHop - 64 can be the tighter bound when hpssSize is small: 256 gives hop 128,
    // so at most 64.
    plan.hpssSpread = std::min (quantiseSpread (config.hpssSpread, 896, m), plan.hpssHop - 64);
    plan.tonalSpread = quantiseSpread (config.tonalSpread, 896, m);
    plan.decohSpread = quantiseSpread (config.decohSpread, std::max (896, plan.decohPart / 2), m);

    if (config.tonalStageOff)
    {
        plan.tonalSize = 0;
        plan.tonalSpread = 0;
    }

    // The offsets and decohPart2 do not enter the total. Default Normal at 48 kHz: 2048 + 4 * 1024
    // + 4096 + 2 * 2048 = 14336; Short: 2048 + 2 * 1024 + 2048 + 2 * 1024 = 8192.
    plan.totalLatency = plan.hpssSize + plan.hpssLook * plan.hpssHop + plan.tonalSize
                      + 2 * (plan.decohPart + plan.decohSpread) + plan.hpssSpread + plan.tonalSpread
                      + (config.halfRateDecoh ? 127 : 0);
    return plan;
}

int chainLatencySamples (double sampleRate, int latencyMode) noexcept
{
    ChainConfig config;
    // Any mode other than 1 plans as Normal.
    config.latencyShort = (latencyMode == 1);
    return planChain (sampleRate, config).totalLatency;
}

} // namespace lab
