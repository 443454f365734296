#include "FactoryPresets.h"

#include "ParameterLayout.h"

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

        const auto& value = values->getProperty (id);

        if (value.isMethod())
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto v = static_cast<float> (static_cast<double> (value));

        if (! std::isfinite (v))
            continue;

        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (v)));
    }
}

} // namespace velmora
