/*
 * Hands the block unchanged to the chain's CutFilters, which filters it in place.
 */
#include "Chain.h"

namespace lab
{

void Chain::processCutFilters (const juce::dsp::AudioBlock<float>& block, int channels, int n, float amount) noexcept
{
    cutFilters.process (amount, block, channels, n);
}

} // namespace lab
