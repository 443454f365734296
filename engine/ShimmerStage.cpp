#include "ShimmerStage.h"

#include <cmath>

namespace lab
{

void processShimmerStage (float g, const juce::dsp::AudioBlock<float>& view, int ch, int n,
                          ShimmerStageParts parts) noexcept
{
    if (n < 1 || ch < 1)
        return;

    auto& tracker = parts.kWeighting;
    const float* in0 = view.getChannelPointer (0);
    const float* in1 = ch > 1 ? view.getChannelPointer (1) : nullptr;

    if (! (g >= shimmerStageThreshold))
    {
        parts.shimmerActive = false;

        // The loudness keeps following the input, so the blend starts at the right level.
        if (ch > 1)
            tracker.processStereo (in0, in1, n, nullptr);
        else
            tracker.processMono (in0, n, nullptr);

        return;
    }

    if (! parts.shimmerActive)
    {
        parts.shimmer.reset();
        parts.shimmerActive = true;
    }

    for (int c = 0; c < ch; ++c)
        parts.shimmerDry.copyFrom (c, 0, view.getChannelPointer ((size_t) c), n);

    parts.shimmer.process (view.getSubsetChannelBlock (0, (size_t) ch).getSubBlock (0, (size_t) n));

    const float r = std::sqrt ((0.36f * g) * (0.36f * g) + (1.0f - g) * (1.0f - g));
    const float dryGain = (1.0f - g) / r;
    const float wetGain = g / r / 0.153f;

    float* level = parts.loudness;

    if (ch > 1)
        tracker.processStereo (parts.shimmerDry.getReadPointer (0), parts.shimmerDry.getReadPointer (1), n, level);
    else
        tracker.processMono (parts.shimmerDry.getReadPointer (0), n, level);

    for (int c = 0; c < ch; ++c)
    {
        float* wet = view.getChannelPointer ((size_t) c);
        const float* dry = parts.shimmerDry.getReadPointer (c);

        for (int i = 0; i < n; ++i)
            wet[i] = (level[i] * wetGain) * wet[i] + dry[i] * dryGain;
    }
}

} // namespace lab
