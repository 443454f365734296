/*
 * Forwards the chain's swell calls to its swell member.
 */
#include "Chain.h"

namespace lab
{

void Chain::nextSwellValue() noexcept
{
    swell.nextSwellValue();
}

void Chain::processSwell (const juce::dsp::AudioBlock<float>& block, int channels, int n, float depth, int first) noexcept
{
    swell.apply (depth, block, channels, n, first);
}

} // namespace lab
