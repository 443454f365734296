#pragma once

#include <cstdint>

namespace lab
{

/** The chain's configuration record. In the plug-in only `latencyShort` varies; every other
    field is a build-time constant, and the paths they switch on exist for other builds. */
struct ChainConfig
{
    bool latencyShort = false;
    int32_t hpssSpread = 0;
    int32_t tonalSpread = 0;
    int32_t decohSpread = 0;
    bool sleepWhenSilent = false;
    int32_t decohPart = 0;
    int32_t decohPart2 = 0;
    bool tonalStageOff = false;
    bool halfRateDecoh = false;
    bool secondDecohOff = false;
    int32_t decohOffset = 0;
    int32_t decoh2Offset = 0;
    int32_t hpssSize = 0;
    bool shimmerFast = true;
    bool hpssVpow = true;
};

/** Sizes, offsets and latency that one sample rate and configuration give. */
struct ChainPlan
{
    int32_t hpssSize = 0;
    int32_t hpssLook = 0;
    int32_t hpssHop = 0;
    int32_t tonalSize = 0;
    int32_t tonalOffset = 0;
    int32_t decohPart = 0;
    int32_t decohPart2 = 0;
    int32_t decohOffset = 0;
    int32_t decoh2Offset = 0;
    int32_t hpssSpread = 0;
    int32_t tonalSpread = 0;
    int32_t decohSpread = 0;
    int32_t totalLatency = 0;
};

/** The rate used when a host hands over a rate that is not finite and positive, so that no
    such value ever reaches a division or an integer conversion. */
constexpr double fallbackSampleRate = 48000.0;

double sanitiseSampleRate (double sampleRate) noexcept;

ChainPlan planChain (double sampleRate, const ChainConfig& config) noexcept;

/** Latency of the built-in configuration; latencyMode 0 is Normal, 1 Short. */
int chainLatencySamples (double sampleRate, int latencyMode) noexcept;

} // namespace lab
