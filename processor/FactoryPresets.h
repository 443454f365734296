#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

namespace velmora
{

/** One factory preset: the values of the preset parameters that differ between presets. The
    cut frequencies and the high cut switch are the same in every preset. */
struct FactoryPreset
{
    const char* name;
    float macro;
    float pulsation;
    float shimmer;
    float mix;
    bool lowCutOn;
};

inline constexpr std::array<FactoryPreset, 8> factoryPresetTable { {
    { "Init",      0.7f,  0.5f, 0.0f, 1.0f,  true },
    { "Pad",       1.0f,  0.0f, 0.0f, 1.0f,  true },
    { "Wings",     1.0f,  0.0f, 0.0f, 0.4f,  true },
    { "Halo",      0.75f, 0.2f, 0.5f, 0.35f, true },
    { "Breathing", 0.9f,  1.0f, 0.0f, 1.0f,  true },
    { "Octave",    0.75f, 0.0f, 0.7f, 1.0f,  true },
    { "Distant",   1.0f,  0.8f, 0.5f, 0.2f,  true },
    { "Trace",     0.25f, 0.0f, 0.0f, 0.5f,  true },
} };

/** A new object mapping each preset name, in table order, to an object of parameter id to
    value in the parameter's own units. Every value is a double, switches included, because the
    page and the user presets file use that one form. */
juce::var makeFactoryPresets();

/** A preset's value for a parameter, normalised: converted to a number as juce::var converts
    (true is 1, null and an object 0, text the number it begins with: "0.5abc" is 0.5 and "abc"
    is 0), clamped to the parameter's range and snapped to its legal values. Nothing for a value
    that stands for no finite number (NaN, an infinity, text such as "nan", "inf" or "1e999"):
    such a value must never reach the host. */
std::optional<float> normalisedPresetValue (const juce::var& value, const juce::RangedAudioParameter& parameter);

/** Sets each parameter of `parameters` (in the order of midiLearnIds; null entries skipped)
    whose id `preset` holds as a property with a usable value (normalisedPresetValue), notifying
    the host. */
void applyPresetValues (const juce::var& preset, const std::array<juce::RangedAudioParameter*, 8>& parameters);

} // namespace velmora
