// Loads the built Velmora.vst3 through JUCE's own VST3 hosting, as a DAW would, and checks
// what a host sees from outside: description, parameters, programs, buses, latency and audio.
#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    juce::String bundlePath()
    {
        const char* path = std::getenv ("VELMORA_VST3");
        return path != nullptr ? juce::String (path) : juce::String();
    }

    class HostedPlugin : public testing::Test
    {
    protected:
        void SetUp() override
        {
            const auto path = bundlePath();
            ASSERT_TRUE (juce::File (path).isDirectory()) << "VELMORA_VST3 does not name the built bundle: " << path;

            formats.addFormat (new juce::VST3PluginFormat());
            juce::OwnedArray<juce::PluginDescription> found;
            juce::VST3PluginFormat format;
            format.findAllTypesForFile (found, path);
            ASSERT_EQ (found.size(), 1);
            description = *found[0];

            juce::String error;
            plugin = formats.createPluginInstance (description, 48000.0, 512, error);
            ASSERT_NE (plugin, nullptr) << error;
        }

        void TearDown() override
        {
            if (plugin != nullptr)
                plugin->releaseResources();

            plugin.reset();
        }

        juce::AudioProcessorParameter* parameter (int index) { return plugin->getParameters()[index]; }

        // Lets the host's and the plug-in's message threads deliver what they have queued.
        static void pump (int milliseconds)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
        }

        void setParameterAndDeliver (int index, float normalised)
        {
            auto* p = parameter (index);
            p->beginChangeGesture();
            p->setValueNotifyingHost (normalised);
            p->endChangeGesture();
            processSilence (64);
            pump (100);
        }

        void processSilence (int samples)
        {
            juce::AudioBuffer<float> buffer (2, samples);
            buffer.clear();
            juce::MidiBuffer midi;
            plugin->processBlock (buffer, midi);
        }

        template <typename Condition>
        bool waitFor (Condition condition, int milliseconds = 3000)
        {
            for (int waited = 0; waited < milliseconds; waited += 20)
            {
                if (condition())
                    return true;

                processSilence (64);
                pump (20);
            }

            return condition();
        }

        juce::AudioPluginFormatManager formats;
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    constexpr int macroIndex = 0;
    constexpr int mixIndex = 1;
    constexpr int latenceIndex = 8;
}

TEST_F (HostedPlugin, DescribesItselfAsTheMakersSpatialEffect)
{
    EXPECT_EQ (description.name, "Velmora");
    EXPECT_EQ (description.manufacturerName, "Tarnwell Forge");
    EXPECT_EQ (description.version, "1.1.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.category, "Fx|Spatial");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());
}

TEST_F (HostedPlugin, ShowsTwelveAutomatableParametersInHostOrder)
{
    struct Row { const char* name; float defaultValue; std::vector<std::pair<float, const char*>> texts; };

    const std::vector<Row> rows {
        { "Velmora", 0.5f, { { 0.0f, "0.000" }, { 0.5f, "0.500" }, { 1.0f, "1.000" } } },
        { "Mix", 1.0f, { { 1.0f, "1.000" } } },
        { "Pulsation", 0.0f, { { 0.0f, "0.000" } } },
        { "Shimmer", 0.0f, { { 0.25f, "0.250" } } },
        { "Low cut", 0.5f, { { 0.0f, "20.00" }, { 0.5f, "130.00" }, { 1.0f, "400.00" } } },
        { "High cut", 0.5f, { { 0.0f, "1500.00" }, { 0.5f, "6500.00" }, { 1.0f, "20000.00" } } },
        { "Low cut on", 0.0f, { { 0.0f, "Off" }, { 1.0f, "On" } } },
        { "High cut on", 0.0f, { { 0.0f, "Off" }, { 1.0f, "On" } } },
        { "Latency", 0.0f, { { 0.0f, "Normal" }, { 1.0f, "Short" } } },
        { "Crossfade", 0.0f, { { 0.0f, "Continuous" }, { 1.0f, "Short" } } },
        { "Start", 0.0f, { { 0.0f, "Fade" }, { 1.0f, "Full" } } },
        { "Bypass", 0.0f, { { 0.0f, "Off" }, { 1.0f, "On" } } },
    };

    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 12);

    int automatable = 0;
    for (auto* p : parameters)
        automatable += p->isAutomatable() ? 1 : 0;

    EXPECT_EQ (automatable, 12);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = rows[(size_t) i];
        auto* p = parameters[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_NEAR (p->getDefaultValue(), row.defaultValue, 1e-4f);

        for (const auto& [value, text] : row.texts)
            EXPECT_EQ (p->getText (value, 100), text) << "at " << value;
    }

    for (int i = 6; i < 12; ++i)
        EXPECT_EQ (parameters[i]->getNumSteps(), 2) << parameters[i]->getName (100);

    EXPECT_EQ (plugin->getBypassParameter(), parameters[11]);
}

TEST_F (HostedPlugin, OneProgramTailAndBusLayouts)
{
    // JUCE's host lists programs only for a program-change parameter, which the wrapper adds
    // for two or more programs; a host reads a single program from the unit's program list.
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> units (visitor.component);
    ASSERT_TRUE (units);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (list.programCount, 1);
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))), "Velmora");
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 20.0);

    using Set = juce::AudioChannelSet;
    struct Row { Set in, out; bool accepted; };

    for (const auto& row : { Row { Set::stereo(), Set::stereo(), true },
                             Row { Set::mono(), Set::mono(), true },
                             Row { Set::mono(), Set::stereo(), true },
                             Row { Set::stereo(), Set::mono(), false },
                             Row { Set::create5point1(), Set::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), row.accepted)
            << row.in.getDescription() << " -> " << row.out.getDescription();
    }
}

struct RateRow
{
    double sampleRate;
    int normal, shortMode;
};

class HostedLatency : public HostedPlugin, public testing::WithParamInterface<RateRow> {};

TEST_P (HostedLatency, ReportedAfterActivationInBothModes)
{
    const auto row = GetParam();

    plugin->prepareToPlay (row.sampleRate, 512);
    EXPECT_EQ (plugin->getLatencySamples(), row.normal);
    plugin->releaseResources();

    setParameterAndDeliver (latenceIndex, 1.0f);
    plugin->prepareToPlay (row.sampleRate, 512);
    EXPECT_EQ (plugin->getLatencySamples(), row.shortMode);
}

INSTANTIATE_TEST_SUITE_P (Rates, HostedLatency, testing::Values (
    RateRow { 44100.0, 14336, 8192 }, RateRow { 48000.0, 14336, 8192 },
    RateRow { 64000.0, 14336, 8192 }, RateRow { 64000.5, 28672, 16384 },
    RateRow { 88200.0, 28672, 16384 }, RateRow { 96000.0, 28672, 16384 },
    RateRow { 192000.0, 28672, 16384 }));

TEST_F (HostedPlugin, LatencyModeChangeWhileActiveReachesTheHost)
{
    plugin->prepareToPlay (48000.0, 512);
    ASSERT_EQ (plugin->getLatencySamples(), 14336);

    setParameterAndDeliver (latenceIndex, 1.0f);
    EXPECT_TRUE (waitFor ([this] { return plugin->getLatencySamples() == 8192; }));

    setParameterAndDeliver (latenceIndex, 0.0f);
    EXPECT_TRUE (waitFor ([this] { return plugin->getLatencySamples() == 14336; }));
}

struct HostedBlockRow
{
    int blockSize;
    int closedParameter;    // set to 0 before activation: the mix, or the macro
};

class HostedBlocks : public HostedPlugin, public testing::WithParamInterface<HostedBlockRow> {};

TEST_P (HostedBlocks, AudioComesOutDelayedByTheReportedLatency)
{
    const int blockSize = GetParam().blockSize;
    // VST3 forbids blocks above the prepared maximum (the wrapper's scratch buffers are sized
    // to it); larger blocks, which the AAX wrapper can deliver, are covered by the processor tests.
    const int prepared = std::max (blockSize, 512);
    setParameterAndDeliver (GetParam().closedParameter, 0.0f);   // all dry: the output is the aligned input
    plugin->prepareToPlay (48000.0, prepared);
    const int latency = plugin->getLatencySamples();

    const int total = latency + 3 * 4096;
    juce::AudioBuffer<float> input (2, total);
    input.clear();
    input.setSample (0, 5, 1.0f);
    input.setSample (1, 9, -0.5f);

    juce::AudioBuffer<float> output (2, total);
    output.clear();
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> block (2, n);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        plugin->processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }

    EXPECT_FLOAT_EQ (output.getSample (0, latency + 5), 1.0f);
    EXPECT_FLOAT_EQ (output.getSample (1, latency + 9), -0.5f);
    EXPECT_FLOAT_EQ (output.getMagnitude (0, 0, latency + 5), 0.0f);
    EXPECT_FLOAT_EQ (output.getMagnitude (1, 0, latency + 9), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Sizes, HostedBlocks, testing::Values (
    HostedBlockRow { 1, mixIndex }, HostedBlockRow { 31, mixIndex }, HostedBlockRow { 512, mixIndex },
    HostedBlockRow { 4096, mixIndex }, HostedBlockRow { 1, macroIndex }, HostedBlockRow { 512, macroIndex },
    HostedBlockRow { 4096, macroIndex }));
