// Loads the built Velmora.vst3 through JUCE's own VST3 hosting, as a DAW would, and checks
// what a host sees from outside: description, parameters, programs, buses, latency and audio.
#include "UnloadedCode.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstunits.h>

#include "HostileStates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
    // Reads the bundle location from the VELMORA_VST3 environment variable; when it is unset the
    // result is an empty string, which SetUp then rejects with its isDirectory check and message.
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

            // The manager takes ownership of this format and creates instances through it, while
            // the separate local format below is used only to scan the bundle for its single
            // description.
            formats.addFormat (new juce::VST3PluginFormat());
            juce::OwnedArray<juce::PluginDescription> found;
            juce::VST3PluginFormat format;
            format.findAllTypesForFile (found, path);
            // The bundle must hold exactly one plug-in type; a failed ASSERT here ends SetUp,
            // leaving plugin null, which TearDown checks for.
            ASSERT_EQ (found.size(), 1);
            description = *found[0];

            juce::String error;
            plugin = formats.createPluginInstance (description, 48000.0, 512, error);
            ASSERT_NE (plugin, nullptr) << error;
        }

        void TearDown() override
        {
            if (plugin == nullptr)
                return;

            // The module unloads with its last instance, and must take all its threads along.
            const auto codeWhileLoaded = hostsupport::codeMappings();
            plugin->releaseResources();
            plugin.reset();

            hostsupport::expectNoThreadLeftIn (hostsupport::codeUnmappedSince (codeWhileLoaded));
        }

        // Indices are host order: 0 is the macro, 1 the mix, 8 the latency mode and 11 the bypass,
        // as the parameter table below lays out.
        juce::AudioProcessorParameter* parameter (int index) { return plugin->getParameters()[index]; }

        // Lets the host's and the plug-in's message threads deliver what they have queued.
        static void pump (int milliseconds)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
        }

        // A full begin, set, end gesture as a host would send it, then one silent 64-sample block
        // so the hosted plug-in gets a process call carrying the change, then 100 ms of message
        // dispatch for any notifications it queued.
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

        // Polls the condition every 20 ms of pumped time, feeding a silent block each round so
        // changes that travel with processing keep moving; the default 30000 ms gives up to 1500
        // rounds, and one last check runs after time is up.
        template <typename Condition>
        bool waitFor (Condition condition, int milliseconds = 30000)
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

    // Only these two are used as the parameter closed to zero in the block tests; latenceIndex
    // switches the latency mode between Normal (0) and Short (1).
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
    // Each row gives a parameter's name, its default in normalised form, and pairs of normalised
    // value and the text the host shows for it.
    struct Row { const char* name; float defaultValue; std::vector<std::pair<float, const char*>> texts; };

    // The cut frequencies are not linear in the normalised value: a linear low cut from 20 to 400
    // Hz would show 210 at 0.5, where this expects 130, and the high cut would show 10750 instead
    // of 6500.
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
    // At least twelve, since the wrapper may list extra non-automatable parameters; exactly twelve
    // must be automatable.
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

    // The last six, from Low cut on through Bypass, are two-state switches.
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ (parameters[i]->getNumSteps(), 2) << parameters[i]->getName (100);

    // The bypass the host uses is the twelfth parameter, not one the wrapper adds.
    EXPECT_EQ (plugin->getBypassParameter(), parameters[11]);
}

TEST_F (HostedPlugin, OneProgramTailAndBusLayouts)
{
    // JUCE's host lists programs only for a program-change parameter, which the wrapper adds
    // for two or more programs; a host reads a single program from the unit's program list.
    struct Visitor : juce::ExtensionsVisitor
    {
        // Captures the raw VST3 component so the test can query its unit interface directly, below
        // JUCE's own program handling.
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
    // VST3 program names are UTF-16 String128 buffers, read here through JUCE's UTF-16 pointer.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))), "Velmora");
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 20.0);

    using Set = juce::AudioChannelSet;
    struct Row { Set in, out; bool accepted; };

    // Stereo or mono in, with stereo or mono out, is accepted except stereo folding down to mono;
    // 5.1 on both sides is refused.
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

// A sample rate with the latency in samples expected in the Normal and in the Short mode.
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
    // Released before the mode changes, so the second prepareToPlay shows the latency Short mode
    // reports on activation.
    plugin->releaseResources();

    setParameterAndDeliver (latenceIndex, 1.0f);
    plugin->prepareToPlay (row.sampleRate, 512);
    EXPECT_EQ (plugin->getLatencySamples(), row.shortMode);
}

// The table expects the latency to double just above 64000 Hz: 64000.0 still gives 14336 and 8192,
// while 64000.5 gives 28672 and 16384.
INSTANTIATE_TEST_SUITE_P (Rates, HostedLatency, testing::Values (
    RateRow { 44100.0, 14336, 8192 }, RateRow { 48000.0, 14336, 8192 },
    RateRow { 64000.0, 14336, 8192 }, RateRow { 64000.5, 28672, 16384 },
    RateRow { 88200.0, 28672, 16384 }, RateRow { 96000.0, 28672, 16384 },
    RateRow { 192000.0, 28672, 16384 }));

TEST_F (HostedPlugin, LatencyModeChangeWhileActiveReachesTheHost)
{
    plugin->prepareToPlay (48000.0, 512);
    ASSERT_EQ (plugin->getLatencySamples(), 14336);

    // Switching while prepared reaches the host only after the plug-in's change notification is
    // delivered, so the new value is awaited rather than read at once.
    setParameterAndDeliver (latenceIndex, 1.0f);
    EXPECT_TRUE (waitFor ([this] { return plugin->getLatencySamples() == 8192; }));

    setParameterAndDeliver (latenceIndex, 0.0f);
    EXPECT_TRUE (waitFor ([this] { return plugin->getLatencySamples() == 14336; }));
}

struct HostedBlockRow
{
    int blockSize;
    // Index of the parameter set to zero before activation, so the plug-in passes its input
    // through dry.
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

    // Three blocks of 4096 beyond the latency; at 48000 Hz with 14336 latency that is 26624
    // samples, which with 31-sample blocks makes 858 full blocks and a last one of 26 samples.
    const int total = latency + 3 * 4096;
    juce::AudioBuffer<float> input (2, total);
    input.clear();
    // Different positions and values on the two channels, so a swapped, shifted or rescaled
    // channel would fail.
    input.setSample (0, 5, 1.0f);
    input.setSample (1, 9, -0.5f);

    juce::AudioBuffer<float> output (2, total);
    output.clear();
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        // The last block is shortened to what remains, so the output buffer is filled exactly.
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> block (2, n);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        plugin->processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }

    // Both impulses must come out unchanged exactly the reported latency later, with nothing but
    // silence before them.
    EXPECT_FLOAT_EQ (output.getSample (0, latency + 5), 1.0f);
    EXPECT_FLOAT_EQ (output.getSample (1, latency + 9), -0.5f);
    EXPECT_FLOAT_EQ (output.getMagnitude (0, 0, latency + 5), 0.0f);
    EXPECT_FLOAT_EQ (output.getMagnitude (1, 0, latency + 9), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Sizes, HostedBlocks, testing::Values (
    HostedBlockRow { 1, mixIndex }, HostedBlockRow { 31, mixIndex }, HostedBlockRow { 512, mixIndex },
    HostedBlockRow { 4096, mixIndex }, HostedBlockRow { 1, macroIndex }, HostedBlockRow { 512, macroIndex },
    HostedBlockRow { 4096, macroIndex }));

namespace
{
    // The host keeps each instance's state as its own XML with the component's raw state in
    // base64; these reach that raw state, which is what the plug-in itself wrote and reads.
    juce::MemoryBlock rawComponentState (juce::AudioPluginInstance& plugin)
    {
        // JUCE's host wraps the plug-in's state in its own binary XML whose IComponent child holds
        // the component state as base64; missing XML or child gives an empty block.
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        juce::MemoryBlock raw;

        if (head != nullptr)
            if (auto* component = head->getChildByName ("IComponent"))
                raw.fromBase64Encoding (component->getAllSubText());

        return raw;
    }

    void setRawComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& raw)
    {
        // Builds the same wrapper around a chosen raw blob, so tests can hand the plug-in any
        // bytes as if a host were restoring a session.
        juce::XmlElement head ("VST3PluginState");
        head.createNewChildElement ("IComponent")->addTextElement (raw.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (head, hostState);
        plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
    }

    // The plug-in's own blob at the start of the raw state: "VC2!", the XML length, the XML
    // and a zero byte (the framework appends its private data after it).
    juce::String xmlTextOf (const juce::MemoryBlock& raw)
    {
        // Four magic bytes, a four-byte length and the trailing zero need at least 9 bytes; an XML
        // of 100 bytes needs 109.
        if (raw.getSize() < 9)
            return {};

        const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (raw.getData()) + 4);
        return length + 9 <= raw.getSize() ? juce::String::fromUTF8 (static_cast<const char*> (raw.getData()) + 8, (int) length)
                                           : juce::String();
    }

    juce::MemoryBlock frame (const juce::String& xml, const char* magic = "VC2!")
    {
        juce::MemoryOutputStream out;
        out.write (magic, 4);
        // The length is written little-endian by the stream, matching how xmlTextOf and the
        // plug-in's own blob read it back.
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // Extra attributes are pasted in verbatim after the preset name, so they must begin with a
    // space, as the MIDI test's do.
    juce::String stateWith (const juce::String& params, const juce::String& attributes = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA presetName=\"Host\"" + attributes + ">" + params + "</VELMORA>";
    }

    // Normalised values as the host's parameter objects hold them, in host order.
    std::vector<float> firstTwelveValues (juce::AudioPluginInstance& plugin)
    {
        std::vector<float> values;

        for (int i = 0; i < 12; ++i)
            values.push_back (plugin.getParameters()[i]->getValue());

        return values;
    }

    constexpr int lowCutHzIndex = 4, lowCutOnIndex = 6;
}

TEST_F (HostedPlugin, ANewInstanceStartsOnTheInitPreset)
{
    struct Row { int index; float normalised; };

    // Normalised values as the host sees them; 130 Hz and 6500 Hz sit at the middle.
    for (const auto& row : { Row { 0, 0.7f }, Row { 1, 1.0f }, Row { 2, 0.5f }, Row { 3, 0.0f },
                             Row { 4, 0.5f }, Row { 5, 0.5f }, Row { 6, 1.0f }, Row { 7, 0.0f },
                             Row { 8, 0.0f }, Row { 9, 0.0f }, Row { 10, 0.0f }, Row { 11, 0.0f } })
        EXPECT_NEAR (parameter (row.index)->getValue(), row.normalised, 1e-3f) << parameter (row.index)->getName (100);

    // Macro, Pulsation and Low cut on are the three whose init values differ from their defaults
    // (0.7 against 0.5, 0.5 against 0, 1 against 0).
    for (int index : { 0, 2, 6 })
        EXPECT_NE (parameter (index)->getValue(), parameter (index)->getDefaultValue()) << parameter (index)->getName (100);
}

TEST_F (HostedPlugin, TheRawComponentStateIsTheFramedXml)
{
    const auto raw = rawComponentState (*plugin);
    ASSERT_GT (raw.getSize(), 9u);
    EXPECT_EQ (std::memcmp (raw.getData(), "VC2!", 4), 0);

    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (raw.getData()) + 4);
    ASSERT_LE (length + 9, raw.getSize());
    // The XML is followed by a zero byte at offset 8 plus its length.
    EXPECT_EQ (static_cast<const char*> (raw.getData())[8 + length], 0);

    const auto text = xmlTextOf (raw);
    EXPECT_EQ ((juce::uint32) text.getNumBytesAsUTF8(), length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA "));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // The attributes must come in this order: preset name, state version, plugin version.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "presetName");
    EXPECT_EQ (xml->getAttributeValue (0), "Init");
    EXPECT_EQ (xml->getAttributeName (1), "stateVersion");
    EXPECT_EQ (xml->getAttributeValue (1), "1");
    EXPECT_EQ (xml->getAttributeName (2), "pluginVersion");
    EXPECT_EQ (xml->getAttributeValue (2), "1.1.0");
    EXPECT_EQ (xml->getNumChildElements(), 12);

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }

    // The saved values are in the parameters' own units: the low cut, which the host sees at 0.5,
    // is stored as 130 Hz, not as 0.5.
    EXPECT_NEAR (xml->getChildByAttribute ("id", "velmora")->getDoubleAttribute ("value"), 0.7, 1e-6);
    EXPECT_NEAR (xml->getChildByAttribute ("id", "lowcuthz")->getDoubleAttribute ("value"), 130.0, 0.01);
}

TEST_F (HostedPlugin, AllParametersRoundTripIntoANewInstance)
{
    // Every switch is set to 1, away from its init value, so a restore that fell back to defaults
    // would show.
    const std::vector<float> chosen { 0.321f, 0.654f, 0.25f, 0.75f, 0.3f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };

    for (int i = 0; i < 12; ++i)
        setParameterAndDeliver (i, chosen[(size_t) i]);

    const auto values = firstTwelveValues (*plugin);

    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR (values[(size_t) i], chosen[(size_t) i], 1e-3f) << parameter (i)->getName (100);

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto savedXml = xmlTextOf (rawComponentState (*plugin));
    ASSERT_TRUE (savedXml.isNotEmpty());

    juce::String error;
    auto second = formats.createPluginInstance (description, 48000.0, 512, error);
    ASSERT_NE (second, nullptr) << error;
    // The second instance receives the full host state, wrapper XML included, as a host restoring
    // a session would give it.
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());

    // The host's copies hold what it set; the plug-in snapped the cut frequencies to 0.01 Hz.
    const auto restored = firstTwelveValues (*second);

    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR (restored[(size_t) i], values[(size_t) i], 1e-4f) << parameter (i)->getName (100);

    // The restored instance must write back byte-for-byte the same XML as the first.
    EXPECT_EQ (xmlTextOf (rawComponentState (*second)), savedXml);
}

struct HostRepairRow
{
    int index;
    const char* id;
    const char* stored;
    // The normalised value expected after the restore repairs the stored text.
    float normalised;
};

class HostedRepairs : public HostedPlugin, public testing::WithParamInterface<HostRepairRow> {};

TEST_P (HostedRepairs, BadValuesAreRepairedOnRestore)
{
    const auto row = GetParam();
    // The parameter is first moved to the end away from the expected value, so the restore must
    // actually change it.
    setParameterAndDeliver (row.index, row.normalised > 0.5f ? 0.0f : 1.0f);

    setRawComponentState (*plugin, frame (stateWith ("<PARAM id=\"" + juce::String (row.id) + "\" value=\"" + row.stored + "\"/>"
                                                     "<PARAM id=\"unknown\" value=\"nan\"/>")));

    // Non-finite values land on the parameter's default (nan for the macro gives 0.5, not the init
    // 0.7), and finite values outside the range land on the nearest end, as 7.5 for mix gives 1.0
    // and 100 Hz for the high cut gives 0.
    EXPECT_NEAR (parameter (row.index)->getValue(), row.normalised, 1e-3f) << row.id << " = " << row.stored;

    const auto xml = juce::parseXML (xmlTextOf (rawComponentState (*plugin)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Host");
    const auto* unknown = xml->getChildByAttribute ("id", "unknown");
    ASSERT_NE (unknown, nullptr);
    // An unknown parameter's element is kept in the saved state but loses its bad value attribute.
    EXPECT_FALSE (unknown->hasAttribute ("value"));
}

INSTANTIATE_TEST_SUITE_P (Table, HostedRepairs, testing::Values (
    HostRepairRow { 4, "lowcuthz", "inf", 0.5f },
    HostRepairRow { 0, "velmora", "nan", 0.5f },
    HostRepairRow { 8, "latence", "-inf", 0.0f },
    HostRepairRow { 1, "mix", "7.5", 1.0f },
    HostRepairRow { 5, "highcuthz", "100", 0.0f },
    HostRepairRow { 11, "bypass", "-4", 0.0f }));

struct HostRejectedRow
{
    const char* what;
    juce::MemoryBlock raw;
};

// Lets gtest print a row by its description instead of dumping the raw bytes.
std::ostream& operator<< (std::ostream& os, const HostRejectedRow& row) { return os << row.what; }

class HostedRejectedBlobs : public HostedPlugin, public testing::WithParamInterface<HostRejectedRow> {};

TEST_P (HostedRejectedBlobs, LeaveTheInstanceUnchanged)
{
    // Moves mix off its init value so the state before the bad restore is distinguishable from a
    // fresh instance.
    setParameterAndDeliver (mixIndex, 0.9f);
    const auto before = rawComponentState (*plugin);
    const auto valuesBefore = firstTwelveValues (*plugin);

    setRawComponentState (*plugin, GetParam().raw);

    // A rejected blob must leave the plug-in's raw state byte-identical, not just its parameter
    // values.
    EXPECT_TRUE (rawComponentState (*plugin) == before);
    const auto valuesAfter = firstTwelveValues (*plugin);

    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR (valuesAfter[(size_t) i], valuesBefore[(size_t) i], 1e-4f) << parameter (i)->getName (100);
}

namespace
{
    juce::MemoryBlock withLength (juce::uint32 length)
    {
        auto blob = frame (stateWith ("<PARAM id=\"mix\" value=\"0.1\"/>"));
        // Overwrites only the four length bytes after the magic, so the XML itself stays valid and
        // only the declared length is wrong.
        blob.copyFrom (&length, 4, 4);
        return blob;
    }

    std::vector<HostRejectedRow> rejectedRows()
    {
        std::vector<HostRejectedRow> rows {
            { "magic only", juce::MemoryBlock ("VC2!", 4) },
            { "wrong magic", frame (stateWith ("<PARAM id=\"mix\" value=\"0.1\"/>"), "XC2!") },
            { "zero length", withLength (0) },
            { "length 2^31", withLength (0x80000000u) },
            { "malformed XML", frame ("<?xml version=\"1.0\"?> <VELMORA presetName=\"x\"><PARAM") },
            { "another root", frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHER presetName=\"x\"><PARAM id=\"mix\" value=\"0.1\"/></OTHER>") },
        };

        // Parsed, these would end the host (stack overflow), exhaust its memory or hang it.
        for (const auto& state : testsupport::hostileMarkupStates())
            rows.push_back ({ state.what, frame (state.xml) });

        return rows;
    }
}

// Rows are named by index because their descriptions contain spaces, which gtest does not allow in
// test names.
INSTANTIATE_TEST_SUITE_P (Table, HostedRejectedBlobs, testing::ValuesIn (rejectedRows()),
    [] (const auto& info) { return "Row" + std::to_string (info.index); });

TEST_F (HostedPlugin, AVeryLargeWellFormedStateRestores)
{
    // Megabytes of text with escapes, written as our own state writes it.
    const auto name = "<&> \"" + juce::String::repeatedString ("Crepuscule en automne ", 200000);
    juce::XmlElement state ("VELMORA");
    state.setAttribute ("presetName", name);
    auto* mix = state.createNewChildElement ("PARAM");
    mix->setAttribute ("id", "mix");
    mix->setAttribute ("value", 0.25);

    setRawComponentState (*plugin, frame (state.toString (juce::XmlElement::TextFormat().singleLine())));

    EXPECT_NEAR (parameter (mixIndex)->getValue(), 0.25f, 1e-4f);
    const auto saved = juce::parseXML (xmlTextOf (rawComponentState (*plugin)));
    ASSERT_NE (saved, nullptr);
    // The long name must survive both the restore and the next save unchanged.
    EXPECT_EQ (saved->getStringAttribute ("presetName"), name);
}

TEST_F (HostedPlugin, RestoringShortIntoAnActiveNormalInstanceChangesTheLatencyAtOnce)
{
    plugin->prepareToPlay (48000.0, 512);
    ASSERT_EQ (plugin->getLatencySamples(), 14336);

    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin->getExtensions (visitor);
    // The plug-in's own IAudioProcessor reports its latency directly, apart from the value JUCE's
    // host keeps for it.
    Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> audioProcessor (visitor.component);
    ASSERT_TRUE (audioProcessor);

    setRawComponentState (*plugin, frame (stateWith ("<PARAM id=\"latence\" value=\"1\"/>")));

    // The plug-in reports the new latency as soon as the restore returns; the host's copy
    // follows its restart notification.
    EXPECT_EQ (audioProcessor->getLatencySamples(), 8192u);
    EXPECT_TRUE (waitFor ([this] { return plugin->getLatencySamples() == 8192; }));
}

TEST_F (HostedPlugin, ABoundControllerInTheHostsMidiDrivesItsParameter)
{
    // No PARAM children, only bindings: CC 20 drives the mix, CC 21 the low cut switch, and the
    // low cut frequency gets -1; its value is checked to stay at 0.5 at the end.
    setRawComponentState (*plugin, frame (stateWith ("", " midiCC_mix=\"20\" midiCC_lowcuton=\"21\" midiCC_lowcuthz=\"-1\"")));
    plugin->prepareToPlay (48000.0, 512);

    // One block carrying the message at its first sample, then dispatch, a silent block and
    // dispatch again, so changes made while processing can reach both the host and the saved
    // state.
    const auto sendAndWait = [this] (const juce::MidiMessage& message)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);
        plugin->processBlock (buffer, midi);
        pump (50);
        processSilence (64);
        pump (50);
    };

    // Reads one value back from the plug-in's own saved XML, or -1 if that XML does not parse.
    const auto savedValue = [this] (const char* id)
    {
        const auto xml = juce::parseXML (xmlTextOf (rawComponentState (*plugin)));
        return xml != nullptr ? xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value", -1.0) : -1.0;
    };

    struct MixRow { int channel, value; };

    // Channels 1, 7 and 16 show the binding answers on any channel; a controller value maps to
    // value / 127, so 32 gives about 0.252.
    for (const auto& row : { MixRow { 1, 0 }, MixRow { 7, 127 }, MixRow { 16, 32 } })
    {
        sendAndWait (juce::MidiMessage::controllerEvent (row.channel, 20, row.value));
        const float expected = (float) row.value / 127.0f;
        EXPECT_TRUE (waitFor ([&] { return std::abs (parameter (mixIndex)->getValue() - expected) < 1e-3f; }))
            << "channel " << row.channel << ": " << parameter (mixIndex)->getValue();
        EXPECT_NEAR (savedValue ("mix"), expected, 1e-3);
    }

    // A switch is on from 64 up.
    struct SwitchRow { int channel, value; bool on; };

    // 64 and 63 sit on either side of the switch threshold, with the channel varied each time.
    for (const auto& row : { SwitchRow { 3, 64, true }, SwitchRow { 12, 63, false }, SwitchRow { 9, 100, true }, SwitchRow { 2, 0, false } })
    {
        sendAndWait (juce::MidiMessage::controllerEvent (row.channel, 21, row.value));
        EXPECT_TRUE (waitFor ([&] { return (parameter (lowCutOnIndex)->getValue() >= 0.5f) == row.on; })) << row.value;
        EXPECT_EQ (savedValue ("lowcuton"), row.on ? 1.0 : 0.0) << row.value;
    }

    // Unbound controllers and other messages leave every parameter alone.
    const auto before = firstTwelveValues (*plugin);

    // Note numbers 20 and 21 match the bound controller numbers, so notes must not be taken for
    // controllers; the pitch wheel is another non-controller message.
    for (const auto& message : { juce::MidiMessage::controllerEvent (1, 22, 0), juce::MidiMessage::controllerEvent (1, 23, 127),
                                 juce::MidiMessage::noteOn (1, 20, (juce::uint8) 0), juce::MidiMessage::noteOn (1, 21, (juce::uint8) 0),
                                 juce::MidiMessage::pitchWheel (1, 0) })
        sendAndWait (message);

    EXPECT_EQ (firstTwelveValues (*plugin), before);
    EXPECT_NEAR (parameter (lowCutHzIndex)->getValue(), 0.5f, 1e-3f);
}
