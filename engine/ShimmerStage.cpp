/*
 * Sets the shimmer node's fixed chain settings and runs the shimmer stage on a block in place.
 * Below the threshold the block passes through untouched, and only the K-weighting tracker keeps
 * following the input. At or above it, the input is saved to shimmerDry and the node processes the
 * view. The wet output is then scaled per sample by the tracker's loudness of the dry copy and
 * added to the dry copy. The shimmerActive flag, shared through the parts, makes the first active
 * block after a pause reset the node.
 */
#include "ShimmerStage.h"

#include <cmath>
#include <utility>

namespace lab
{

// The pairs are applied in array order, one setParam call each.
void applyChainShimmerSettings (ShimmerNode& shimmer, bool fast)
{
    // sizemax comes first: it bounds size.
    const std::pair<const char*, float> settings[] = {
        { "sizemax", 2000.0f }, { "fast", fast ? 1.0f : 0.0f }, { "size", 2000.0f }, { "mix", 1.0f },
        { "fb", 0.995f }, { "keep", 0.7f }, { "shim", 0.3f }, { "shim2", 0.0f }, { "semi", 12.0f },
        { "semi2", 19.0f }, { "tone", 6000.0f }, { "low", 220.0f }, { "diff", 0.5f }, { "win", 700.0f },
        { "xfade", 900.0f }, { "wide", 0.35f }, { "in", 0.08f }, { "scat", 1.0f }, { "grain", 1400.0f },
        { "ceil", 0.006f }, { "react", 4.0f }, { "crest", 8.0f }, { "hold", 0.7f }, { "feed", 1.0f },
        { "feedt", 2.5f }, { "gain", 12.0f },
    };

    for (const auto& [name, value] : settings)
        shimmer.setParam (name, value);
}

void processShimmerStage (float g, const juce::dsp::AudioBlock<float>& view, int ch, int n,
                          ShimmerStageParts parts) noexcept
{
    // An empty block or no channels returns before the flag, the node or the tracker is touched.
    if (n < 1 || ch < 1)
        return;

    auto& tracker = parts.kWeighting;
    const float* in0 = view.getChannelPointer (0);
    const float* in1 = ch > 1 ? view.getChannelPointer (1) : nullptr;

    // The negated comparison also sends a NaN amount down this path, because NaN >= threshold is
    // false.
    if (! (g >= shimmerStageThreshold))
    {
        // Clearing the flag makes the next active block reset the node before it runs.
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

    // The dry copy must be taken first because the node overwrites the view in place.
    for (int c = 0; c < ch; ++c)
        parts.shimmerDry.copyFrom (c, 0, view.getChannelPointer ((size_t) c), n);

    parts.shimmer.process (view.getSubsetChannelBlock (0, (size_t) ch).getSubBlock (0, (size_t) n));

    // At g = 1, r = 0.36, dryGain = 0 and wetGain = 1 / (0.36 * 0.153).
    const float r = std::sqrt ((0.36f * g) * (0.36f * g) + (1.0f - g) * (1.0f - g));
    const float dryGain = (1.0f - g) / r;
    const float wetGain = g / r / 0.153f;

    float* level = parts.loudness;

    // The tracker measures the saved dry input, not the shimmer, and writes n per-sample levels
    // into parts.loudness.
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
