#pragma once

#include "KWeighting.h"
#include "ShimmerNode.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace lab
{

/** The pieces of the chain that the shimmer stage works on. */
struct ShimmerStageParts
{
    ShimmerNode& shimmer;
    bool& shimmerActive;
    juce::AudioBuffer<float>& shimmerDry;   // 2 channels, at least n samples
    float* loudness;                        // at least n elements
    KWeighting& kWeighting;
};

/** Gives the node the fixed settings the chain runs it with; fast allows the block path. */
void applyChainShimmerSettings (ShimmerNode& shimmer, bool fast);

/** Below this amount the stage leaves the signal alone and the node rests. */
constexpr float shimmerStageThreshold = 0.0001f;

/** Runs the shimmer node on channels 0..ch-1 of the view and blends its output with the
    stage's input: the shimmer is scaled by the input's running K-weighted loudness and the
    two gains keep the blend near constant power. The node is reset whenever the stage comes
    back from an amount below the threshold. */
void processShimmerStage (float amount, const juce::dsp::AudioBlock<float>& view, int ch, int n,
                          ShimmerStageParts parts) noexcept;

} // namespace lab
