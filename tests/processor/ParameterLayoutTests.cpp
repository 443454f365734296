/*
 * Checks the parameter layout the processor presents to hosts: twelve parameters in a fixed order,
 * each with its id, name, type, range, step and default. A table lists the expected values in host
 * index order and the first test walks it alongside processor.getParameters. Further tests check
 * velmora::makeSkewedRange, which sets a range's skew so the centre frequency sits at normalised
 * 0.5, and that values set by a host snap to each parameter's step.
 */
#include <VelmoraProcessor.h>

#include <gtest/gtest.h>

using velmora::VelmoraProcessor;

namespace
{
    struct ParameterRow
    {
        const char* id;
        const char* name;
        const char* kind;      // "float", "bool" or "choice"
        // Range and default in the parameter's own units; bools and choices use 0 to 1 with a step
        // of 1.
        float start, end, interval, defaultValue;
        std::vector<const char*> choices;
    };

    const std::vector<ParameterRow> expectedLayout {
        { "velmora", "Velmora", "float", 0, 1, 0.001f, 0.5f, {} },
        { "mix", "Mix", "float", 0, 1, 0.001f, 1.0f, {} },
        { "pulsation", "Pulsation", "float", 0, 1, 0.001f, 0.0f, {} },
        { "shimmer", "Shimmer", "float", 0, 1, 0.001f, 0.0f, {} },
        { "lowcuthz", "Low cut", "float", 20, 400, 0.01f, 130.0f, {} },
        { "highcuthz", "High cut", "float", 1500, 20000, 0.01f, 6500.0f, {} },
        { "lowcuton", "Low cut on", "bool", 0, 1, 1, 0, {} },
        { "highcuton", "High cut on", "bool", 0, 1, 1, 0, {} },
        { "latence", "Latency", "choice", 0, 1, 1, 0, { "Normal", "Short" } },
        { "fondu", "Crossfade", "choice", 0, 1, 1, 0, { "Continuous", "Short" } },
        { "depart", "Start", "choice", 0, 1, 1, 0, { "Fade", "Full" } },
        { "bypass", "Bypass", "bool", 0, 1, 1, 0, {} },
    };
}

TEST (ParameterLayout, TwelveParametersInHostOrderWithTheirRangesAndDefaults)
{
    VelmoraProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 12);

    for (size_t index = 0; index < expectedLayout.size(); ++index)
    {
        const auto& row = expectedLayout[index];
        SCOPED_TRACE (row.id);
        // RangedAudioParameter gives access to the id and range; a null means the parameter is of
        // another kind.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) index]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // A length of 100 leaves room for the whole name, so the full text is compared.
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), "");

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        // The default is stored normalised, so it is converted back to units before comparing.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue);

        const std::string kind = row.kind;
        if (kind == "float")
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
        else if (kind == "bool")
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
        else
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            ASSERT_NE (choice, nullptr);
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());
            for (size_t k = 0; k < row.choices.size(); ++k)
                EXPECT_EQ (choice->choices[(int) k], row.choices[k]);
        }
    }

    // The bypass parameter, last in the table at index 11, is also the one reported to the host as
    // bypass.
    EXPECT_EQ (processor.getBypassParameter(), parameters[11]);
}

TEST (ParameterLayout, SkewPutsTheCentreFrequencyInTheMiddle)
{
    struct Row { float start, end, centre, skew; };

    // skew = log 0.5 / log((centre − start) / (end − start)): log 0.5 / log(110/380) ≈ 0.5591 and
    // log 0.5 / log(5000/18500) ≈ 0.5298.
    for (const auto& row : { Row { 20, 400, 130, 0.5591291f }, Row { 1500, 20000, 6500, 0.5297942f } })
    {
        const auto range = velmora::makeSkewedRange (row.start, row.end, row.centre);
        EXPECT_NEAR (range.skew, row.skew, 1e-6f);
        EXPECT_FALSE (range.symmetricSkew);
        // Non-symmetric skew maps 0.5 to the centre and back, which is why 0.5 gives 130 Hz in the
        // snapping test.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), row.centre, 0.01f);
        EXPECT_NEAR (range.convertTo0to1 (row.centre), 0.5f, 1e-5f);
    }
}

TEST (ParameterLayout, HostValuesSnapToTheParameterSteps)
{
    VelmoraProcessor processor;
    auto* velmora = processor.apvts.getParameter ("velmora");
    // 0.12345 snaps to the 0.001 step as 0.123.
    velmora->setValueNotifyingHost (0.12345f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("velmora")->load(), 0.123f);

    auto* lowCut = processor.apvts.getParameter ("lowcuthz");
    lowCut->setValueNotifyingHost (0.5f);
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("lowcuthz")->load(), 130.0f, 0.01f);

    auto* latence = processor.apvts.getParameter ("latence");
    // 0.8 on two choices selects index 1, stored as the raw value 1.
    latence->setValueNotifyingHost (0.8f);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("latence")->load(), 1.0f);
}
