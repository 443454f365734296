/*
 * Checks the preset table from velmora::makeFactoryPresets and how velmora::applyPresetValues
 * loads a preset into the processor's parameters. The table is a var object whose properties are
 * preset names, each holding eight double properties in a fixed order. The tests pin names, order,
 * type and exact values, and also check that each call returns fresh objects, that a new wrapped
 * processor starts on Init, and how odd values are applied.
 */
#include "ProcessorTestSupport.h"
#include "VarSupport.h"

#include <FactoryPresets.h>

#include <gtest/gtest.h>

using velmora::VelmoraProcessor;
using namespace testsupport;

namespace
{
    // Compared as a whole list, so both the names and their order in each preset must match.
    const std::vector<std::string> parameterOrder { "velmora", "pulsation", "shimmer", "mix",
                                                    "lowcuthz", "lowcuton", "highcuthz", "highcuton" };

    // Only the values that differ between presets; lowcuthz, highcuthz and highcuton are checked
    // as constants in the test body.
    struct PresetRow
    {
        const char* name;
        float macro, pulsation, shimmer, mix;
        double lowCutOn;
    };

    class FactoryPresetValues : public testing::TestWithParam<PresetRow> {};
}

TEST (FactoryPresets, NamesInTableOrderEachWithTheEightParametersInOrder)
{
    const auto presets = velmora::makeFactoryPresets();
    EXPECT_EQ (propertyNames (presets), (std::vector<std::string> { "Init", "Pad", "Wings", "Halo",
                                                                    "Breathing", "Octave", "Distant", "Trace" }));

    for (const auto& name : propertyNames (presets))
    {
        const auto& preset = presets[juce::Identifier (name)];
        EXPECT_EQ (propertyNames (preset), parameterOrder) << name;

        // isDouble rejects values stored as int or bool, so even a whole number such as mix 1.0
        // must be stored as a double.
        for (const auto& p : preset.getDynamicObject()->getProperties())
            EXPECT_TRUE (p.value.isDouble()) << name << "." << p.name.toString() << " is not a double";
    }
}

TEST_P (FactoryPresetValues, HoldTheSinglePrecisionValuesWidened)
{
    const auto row = GetParam();
    // A name missing from the table gives a void var, which fails the isObject assertion rather
    // than comparing against nothing.
    const auto preset = velmora::makeFactoryPresets()[row.name];
    ASSERT_TRUE (preset.isObject());

    // An exact match, not a near one: the stored value must equal the float literal widened to
    // double.
    EXPECT_EQ ((double) preset["velmora"], (double) row.macro);
    EXPECT_EQ ((double) preset["pulsation"], (double) row.pulsation);
    EXPECT_EQ ((double) preset["shimmer"], (double) row.shimmer);
    EXPECT_EQ ((double) preset["mix"], (double) row.mix);
    EXPECT_EQ ((double) preset["lowcuthz"], 130.0);
    EXPECT_EQ ((double) preset["lowcuton"], row.lowCutOn);
    EXPECT_EQ ((double) preset["highcuthz"], 6500.0);
    EXPECT_EQ ((double) preset["highcuton"], 0.0);
}

INSTANTIATE_TEST_SUITE_P (Table, FactoryPresetValues, testing::Values (
    PresetRow { "Init", 0.7f, 0.5f, 0.0f, 1.0f, 1.0 },
    PresetRow { "Pad", 1.0f, 0.0f, 0.0f, 1.0f, 1.0 },
    PresetRow { "Wings", 1.0f, 0.0f, 0.0f, 0.4f, 1.0 },
    PresetRow { "Halo", 0.75f, 0.2f, 0.5f, 0.35f, 1.0 },
    PresetRow { "Breathing", 0.9f, 1.0f, 0.0f, 1.0f, 1.0 },
    PresetRow { "Octave", 0.75f, 0.0f, 0.7f, 1.0f, 1.0 },
    PresetRow { "Distant", 1.0f, 0.8f, 0.5f, 0.2f, 1.0 },
    PresetRow { "Trace", 0.25f, 0.0f, 0.0f, 0.5f, 1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (FactoryPresets, WidenedValuesAreNotTheDecimalOnes)
{
    const auto presets = velmora::makeFactoryPresets();
    // 0.4f is the float nearest 0.4, and widened it reads 0.4000000059604645, so it differs from
    // the decimal 0.4.
    EXPECT_EQ ((double) presets["Wings"]["mix"], 0.4000000059604645);
    EXPECT_NE ((double) presets["Wings"]["mix"], 0.4);
    EXPECT_EQ ((double) presets["Init"]["velmora"], 0.699999988079071);
}

TEST (FactoryPresets, EachCallReturnsAnIndependentObject)
{
    auto first = velmora::makeFactoryPresets();
    const auto second = velmora::makeFactoryPresets();
    EXPECT_NE (first.getDynamicObject(), second.getDynamicObject());

    // Editing the first table must leave the second table and a fresh third call unchanged, which
    // fails if calls share objects.
    first["Init"].getDynamicObject()->setProperty ("mix", 0.0);
    first.getDynamicObject()->removeProperty ("Pad");

    EXPECT_EQ ((double) second["Init"]["mix"], 1.0);
    EXPECT_TRUE (second.hasProperty ("Pad"));
    EXPECT_EQ ((double) velmora::makeFactoryPresets()["Init"]["mix"], 1.0);
}

TEST (FactoryPresets, ANewInstanceInsideAPluginWrapperStartsOnInit)
{
    // The wrapper type only affects the next processor built, and is reset straight after so later
    // tests build unwrapped processors.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    VelmoraProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    struct Row { const char* id; float expected; };

    for (const auto& row : { Row { "velmora", 0.7f }, Row { "mix", 1.0f }, Row { "pulsation", 0.5f },
                             Row { "shimmer", 0.0f }, Row { "lowcuthz", 130.0f }, Row { "lowcuton", 1.0f },
                             Row { "highcuthz", 6500.0f }, Row { "highcuton", 0.0f }, Row { "latence", 0.0f },
                             Row { "fondu", 0.0f }, Row { "depart", 0.0f }, Row { "bypass", 0.0f } })
        EXPECT_NEAR (rawValue (processor, row.id), row.expected, 0.006f) << row.id;

    EXPECT_EQ (processor.getPresetName(), "Init");
}

TEST (FactoryPresets, ApplyingSnapsToTheRangeAndSkipsWhatIsNotAValue)
{
    VelmoraProcessor processor;
    auto preset = std::make_unique<juce::DynamicObject>();
    preset->setProperty ("velmora", 0.12345);
    preset->setProperty ("lowcuthz", 1000.0);
    preset->setProperty ("mix", std::numeric_limits<double>::quiet_NaN());
    preset->setProperty ("shimmer", juce::var (juce::var::NativeFunction ([] (const juce::var::NativeFunctionArgs&) { return juce::var (1.0); })));
    preset->setProperty ("latence", 1.0);   // not a preset parameter
    velmora::applyPresetValues (juce::var (preset.release()), processor.midiLearnParams);

    // 0.12345 snaps to the 0.001 step as 0.123, and 1000 Hz is clamped to the 400 Hz top of the
    // low cut range.
    EXPECT_FLOAT_EQ (rawValue (processor, "velmora"), 0.123f);
    EXPECT_FLOAT_EQ (rawValue (processor, "lowcuthz"), 400.0f);
    // NaN and the function value are skipped, so mix and shimmer keep 1 and 0; latence is not a
    // preset parameter and pulsation is absent, so both stay 0.
    EXPECT_FLOAT_EQ (rawValue (processor, "mix"), 1.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "shimmer"), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "latence"), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "pulsation"), 0.0f);
}
