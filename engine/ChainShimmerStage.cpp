/*
 * Passes the shimmer state, loudness and weighting flag, together with the block, to the free
 * shimmer-stage function.
 */
#include "Chain.h"
#include "ShimmerStage.h"

namespace lab
{

void Chain::processShimmerStage (const juce::dsp::AudioBlock<float>& block, int channels, int n, float amount) noexcept
{
    lab::processShimmerStage (amount, block, channels, n,
                              { shimmer, shimmerActive, shimmerDry, loudness.data(), kWeighting });
}

} // namespace lab
