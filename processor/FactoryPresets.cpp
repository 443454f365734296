#include "FactoryPresets.h"

#include "ParameterLayout.h"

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
        values->setProperty (ParamIds::lowCutHz,  130.0);
        values->setProperty (ParamIds::lowCutOn,  row.lowCutOn ? 1.0 : 0.0);
        values->setProperty (ParamIds::highCutHz, 6500.0);
        values->setProperty (ParamIds::highCutOn, 0.0);
        presets->setProperty (row.name, juce::var (values.release()));
    }

    return juce::var (presets.release());
}

namespace
{
    // Text counts as a number only when it holds nothing else: an optional sign, digits with at
    // most one decimal point, an optional exponent. The framework's reader would take "12abc" as
    // 12 and "abc" as 0, and gathers an exponent's digits in an int that overflows past nine of
    // them; such an exponent puts the value out of any float's range (or at zero) anyway.
    bool isWhollyANumber (const juce::String& text)
    {
        auto p = text.getCharPointer();
        int mantissaDigits = 0, exponentDigits = 0;    // significant ones, for the exponent
        bool point = false;

        if (*p == '+' || *p == '-')
            ++p;

        for (;; ++p)
        {
            if (p.isDigit())
                ++mantissaDigits;
            else if (*p == '.' && ! point)
                point = true;
            else
                break;
        }

        if (mantissaDigits == 0)
            return false;

        if (*p == 'e' || *p == 'E')
        {
            ++p;

            if (*p == '+' || *p == '-')
                ++p;

            if (! p.isDigit())
                return false;

            for (; p.isDigit(); ++p)
                if (exponentDigits > 0 || *p != '0')
                    if (++exponentDigits > 9)
                        return false;
        }

        return p.isEmpty();
    }
}

std::optional<float> normalisedPresetValue (const juce::var& value, const juce::RangedAudioParameter& parameter)
{
    if (value.isMethod())
        return std::nullopt;

    if (value.isString() && ! isWhollyANumber (value.toString().trim()))
        return std::nullopt;

    const auto number = static_cast<double> (value);

    if (! std::isfinite (number))
        return std::nullopt;

    // Clamped while still a double, so a number beyond float's range lands on the range's end.
    const auto& range = parameter.getNormalisableRange();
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
        const juce::Identifier id (midiLearnIds[slot]);

        if (parameter == nullptr || ! values->hasProperty (id))
            continue;

        if (const auto normalised = normalisedPresetValue (values->getProperty (id), *parameter))
            parameter->setValueNotifyingHost (*normalised);
    }
}

} // namespace velmora
