#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace velmora
{

/** Parameter ids, in host order. */
namespace ParamIds
{
    inline constexpr const char* velmora   = "velmora";
    inline constexpr const char* mix       = "mix";
    inline constexpr const char* pulsation = "pulsation";
    inline constexpr const char* shimmer   = "shimmer";
    inline constexpr const char* lowCutHz  = "lowcuthz";
    inline constexpr const char* highCutHz = "highcuthz";
    inline constexpr const char* lowCutOn  = "lowcuton";
    inline constexpr const char* highCutOn = "highcuton";
    inline constexpr const char* latence   = "latence";
    inline constexpr const char* fondu     = "fondu";
    inline constexpr const char* depart    = "depart";
    inline constexpr const char* bypass    = "bypass";
}

inline constexpr int numParameters = 12;

/** The parameters MIDI learn can bind and presets set, in slot order. */
inline constexpr std::array<const char*, 8> midiLearnIds {
    ParamIds::velmora, ParamIds::mix, ParamIds::pulsation, ParamIds::shimmer,
    ParamIds::lowCutHz, ParamIds::lowCutOn, ParamIds::highCutHz, ParamIds::highCutOn
};

/** A range whose centre value sits at the normalised position 0.5. */
juce::NormalisableRange<float> makeSkewedRange (float start, float end, float centre);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace velmora
