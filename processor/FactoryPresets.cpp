#include "FactoryPresets.h"

#include "ParameterLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    // Text as juce::var converts it (juce::String::getDoubleValue: the number it begins with,
    // 0 when it begins with none), without the one step that overflows there: the reader
    // gathers an exponent's digits in an int. An exponent of more than nine significant digits
    // lies beyond any double's range, so it gives what the reader gives for any exponent out of
    // range, an infinity or zero with the text's sign.
    double numberOfText (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        bool anyDigit = false, point = false;

        for (;; ++p)
        {
            if (p.isDigit())
                anyDigit = true;
            else if (*p == '.' && ! point)
                point = true;
            else
                break;
        }

        if (! anyDigit || (*p != 'e' && *p != 'E'))
            return text.getDoubleValue();

        ++p;
        const bool negativeExponent = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        while (*p == '0')
            ++p;

        int significantDigits = 0;

        for (; p.isDigit(); ++p)
            ++significantDigits;

        if (significantDigits <= 9)
            return text.getDoubleValue();

        const auto magnitude = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }
}

std::optional<float> normalisedPresetValue (const juce::var& value, const juce::RangedAudioParameter& parameter)
{
    if (value.isMethod())
        return std::nullopt;

    const auto number = value.isString() ? numberOfText (value.toString()) : static_cast<double> (value);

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
