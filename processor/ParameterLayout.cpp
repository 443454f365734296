/*
 * Declares the plug-in's twelve parameters for the value tree state, all with version 1 ids: four
 * unit-range controls, two cut frequencies on skewed ranges with their on switches, three two-way
 * choices and bypass.
 */
#include "ParameterLayout.h"

#include <cmath>

namespace velmora
{

juce::NormalisableRange<float> makeSkewedRange (float start, float end, float centre)
{
    const float proportion = (centre - start) / (end - start);
    // This skew maps the normalised position 0.5 back to centre. For example, 20 to 400 centred on
    // 130 gives a proportion of 110/380, about 0.29, and a skew of about 0.56. centre must lie
    // strictly between start and end, or the logarithm is taken of zero, one or a negative number.
    const float skew = std::log (0.5f) / std::log (proportion);
    // Steps of 0.01 in the parameter's own units, skewed from the start rather than symmetrically
    // about the centre.
    return { start, end, 0.01f, skew, false };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Bool = juce::AudioParameterBool;
    using Choice = juce::AudioParameterChoice;

    const auto id = [] (const char* name) { return juce::ParameterID { name, 1 }; };
    const juce::NormalisableRange<float> unit { 0.0f, 1.0f, 0.001f, 1.0f };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Float> (id (ParamIds::velmora), "Velmora", unit, 0.5f),
                std::make_unique<Float> (id (ParamIds::mix), "Mix", unit, 1.0f),
                std::make_unique<Float> (id (ParamIds::pulsation), "Pulsation", unit, 0.0f),
                std::make_unique<Float> (id (ParamIds::shimmer), "Shimmer", unit, 0.0f),
                std::make_unique<Float> (id (ParamIds::lowCutHz), "Low cut", makeSkewedRange (20.0f, 400.0f, 130.0f), 130.0f),
                std::make_unique<Float> (id (ParamIds::highCutHz), "High cut", makeSkewedRange (1500.0f, 20000.0f, 6500.0f), 6500.0f),
                std::make_unique<Bool> (id (ParamIds::lowCutOn), "Low cut on", false),
                std::make_unique<Bool> (id (ParamIds::highCutOn), "High cut on", false),
                std::make_unique<Choice> (id (ParamIds::latence), "Latency", juce::StringArray { "Normal", "Short" }, 0),
                std::make_unique<Choice> (id (ParamIds::fondu), "Crossfade", juce::StringArray { "Continuous", "Short" }, 0),
                std::make_unique<Choice> (id (ParamIds::depart), "Start", juce::StringArray { "Fade", "Full" }, 0),
                std::make_unique<Bool> (id (ParamIds::bypass), "Bypass", false));
    return layout;
}

} // namespace velmora
