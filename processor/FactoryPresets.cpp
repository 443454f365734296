/*
 * Builds the factory presets from factoryPresetTable as nested var objects, and turns a preset's
 * stored values back into parameter positions that applyPresetValues sets with host notification.
 * Every preset value passes through normalisedPresetValue, which yields nothing for a callable or
 * non-finite value and clamps the rest to the parameter's range before normalising.
 */
#include "FactoryPresets.h"

#include "ParameterLayout.h"
#include "TextScreen.h"

#include <algorithm>
#include <cmath>

namespace velmora
{

juce::var makeFactoryPresets()
{
    auto presets = std::make_unique<juce::DynamicObject>();

    for (const auto& row : factoryPresetTable)
    {
        auto values = std::make_unique<juce::DynamicObject>();
        values->setProperty (ParamIds::velmora,   static_cast<double> (row.macro));
        values->setProperty (ParamIds::pulsation, static_cast<double> (row.pulsation));
        values->setProperty (ParamIds::shimmer,   static_cast<double> (row.shimmer));
        values->setProperty (ParamIds::mix,       static_cast<double> (row.mix));
        // The cut frequencies and the high cut switch are the same in every row: 130 Hz and 6500
        // Hz are also those parameters' defaults and the centres of their skewed ranges.
        values->setProperty (ParamIds::lowCutHz,  130.0);
        values->setProperty (ParamIds::lowCutOn,  row.lowCutOn ? 1.0 : 0.0);
        values->setProperty (ParamIds::highCutHz, 6500.0);
        values->setProperty (ParamIds::highCutOn, 0.0);
        // The var takes over the released object; the unique_ptr only guards it until that point.
        presets->setProperty (row.name, juce::var (values.release()));
    }

    return juce::var (presets.release());
}

std::optional<float> normalisedPresetValue (const juce::var& value, const juce::RangedAudioParameter& parameter)
{
    // A method var holds a function rather than a value, so it is refused instead of being
    // converted.
    if (value.isMethod())
        return std::nullopt;

    // Text converts as juce::var converts it (the number it begins with, 0 when none), without
    // the overflow of the framework's reader on an exponent of more than nine digits.
    const auto number = value.isString() ? withBoundedExponents (value.toString()).getDoubleValue()
                                         : static_cast<double> (value);

    if (! std::isfinite (number))
        return std::nullopt;

    // Clamped while still a double, so a number beyond float's range lands on the range's end.
    const auto& range = parameter.getNormalisableRange();
    // For example, a low cut value of 1e300 becomes 400 here, the range's end, before the float
    // conversion, and convertTo0to1 then gives 1.0.
    const auto clamped = std::clamp (number, static_cast<double> (range.start), static_cast<double> (range.end));
    return parameter.convertTo0to1 (static_cast<float> (clamped));
}

void applyPresetValues (const juce::var& preset, const std::array<juce::RangedAudioParameter*, 8>& parameters)
{
    auto* values = preset.getDynamicObject();

    if (values == nullptr)
        return;

    for (size_t slot = 0; slot < parameters.size(); ++slot)
    {
        auto* parameter = parameters[slot];
        // parameters[slot] is paired with midiLearnIds[slot], so the caller must fill the array in
        // that slot order.
        const juce::Identifier id (midiLearnIds[slot]);

        if (parameter == nullptr || ! values->hasProperty (id))
            continue;

        if (const auto normalised = normalisedPresetValue (values->getProperty (id), *parameter))
            parameter->setValueNotifyingHost (*normalised);
    }
}

} // namespace velmora
