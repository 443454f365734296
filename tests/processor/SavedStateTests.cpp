/*
 * Exercises saving and restoring the processor's state blob: four magic bytes, a little-endian
 * 32-bit length, the UTF-8 XML text and a closing zero byte. Helpers write frames by hand,
 * including broken ones, read the saved XML back and compare saves byte for byte. The tests cover
 * what a save holds and in what order, that a restore replaces the whole tree and round-trips
 * exactly, how non-finite and out-of-range numbers are repaired, which blobs are refused without
 * changing the instance, and a fuzz loop over mutated blobs. readStateBlob is also called directly
 * to inspect the repaired XML before the parameter tree takes it.
 */
#include "FakeMidiInputBackend.h"
#include "HostileStates.h"
#include "ProcessorTestSupport.h"

#include <SavedState.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <limits>
#include <random>

using velmora::VelmoraProcessor;
using namespace testsupport;

namespace
{
    juce::MemoryBlock saveState (VelmoraProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (VelmoraProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    // The length field follows the four magic bytes and is read little-endian; the XML text starts
    // at offset 8.
    juce::uint32 lengthField (const juce::MemoryBlock& block)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    }

    juce::String xmlText (const juce::MemoryBlock& block)
    {
        // Reads exactly as many bytes as the length field gives, so the closing zero is left out.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) lengthField (block));
    }

    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::parseXML (xmlText (block));
    }

    // The framing written by hand, so that broken blobs can be made too.
    juce::MemoryBlock frame (const juce::String& text, juce::uint32 length, const char* magic = "VC2!")
    {
        juce::MemoryOutputStream out;
        // writeInt writes little-endian, matching lengthField; the length is written as given, so
        // it may disagree with the text.
        out.write (magic, 4);
        out.writeInt ((int) length);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        // The closing zero after the text.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock frame (const juce::String& text)
    {
        // A frame whose length is the text's UTF-8 byte count.
        return frame (text, (juce::uint32) text.getNumBytesAsUTF8());
    }

    // What the instance saves of a state it took restores in a new instance to the same save.
    void expectItsSaveRestoresAlike (VelmoraProcessor& processor)
    {
        const auto saved = saveState (processor);
        VelmoraProcessor next;
        restore (next, saved);
        // Whole blobs are compared, so the second save must match byte for byte.
        EXPECT_TRUE (saveState (next) == saved);
    }

    // True when the restore changes a fresh instance's save; a refused blob leaves that save as it
    // was and gives false.
    bool changesANewInstance (const juce::MemoryBlock& state)
    {
        VelmoraProcessor processor;
        const auto before = saveState (processor);
        restore (processor, state);
        return ! (saveState (processor) == before);
    }

    std::vector<std::string> attributeNames (const juce::XmlElement& e)
    {
        std::vector<std::string> names;

        // Names in stored order, so tests can check the order in which attributes are written.
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.push_back (e.getAttributeName (i).toStdString());

        return names;
    }

    // Every parameter moved away from its default: latency Short and bypass on included.
    void setAllParameters (VelmoraProcessor& p)
    {
        setParameter (p, "velmora", 0.321f);
        setParameter (p, "mix", 0.654f);
        setParameter (p, "pulsation", 0.25f);
        setParameter (p, "shimmer", 0.75f);
        setParameter (p, "lowcuthz", 222.22f);
        setParameter (p, "highcuthz", 12345.67f);
        setParameter (p, "lowcuton", 1.0f);
        setParameter (p, "highcuton", 1.0f);
        setParameter (p, "latence", 1.0f);
        setParameter (p, "fondu", 1.0f);
        setParameter (p, "depart", 1.0f);
        setParameter (p, "bypass", 1.0f);
    }

    std::vector<float> allRawValues (VelmoraProcessor& p)
    {
        std::vector<float> values;

        // Only ranged parameters, in the processor's parameter order, so two vectors compare slot
        // by slot.
        for (auto* parameter : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values.push_back (rawValue (p, ranged->paramID.toRawUTF8()));

        return values;
    }

    juce::String stateXml (const juce::String& root, const juce::String& params, const juce::String& attributes = {})
    {
        // A full document: declaration, the given root tag with presetName Restored and any extra
        // attributes, then the children.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + " presetName=\"Restored\"" + attributes + ">"
               + params + "</" + root + ">";
    }
}

TEST (SavedState, ANewInstanceSavesItsPresetNameVersionsAndTwelveParams)
{
    VelmoraProcessor processor;
    const auto block = saveState (processor);

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    // The length excludes the 8-byte header and the closing zero: the total size minus 9.
    EXPECT_EQ (lengthField (block), block.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA "));
    // The text is written on a single line.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VELMORA");
    // presetName comes first and the two version attributes last.
    EXPECT_EQ (attributeNames (*xml), (std::vector<std::string> { "presetName", "stateVersion", "pluginVersion" }));
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Init");
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), "1");
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "1.1.0");

    std::set<juce::String> ids;

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (attributeNames (*child), (std::vector<std::string> { "id", "value" }));
        ids.insert (child->getStringAttribute ("id"));
    }

    EXPECT_EQ (xml->getNumChildElements(), 12);
    EXPECT_EQ (ids, (std::set<juce::String> { "velmora", "mix", "pulsation", "shimmer", "lowcuthz", "highcuthz",
                                              "lowcuton", "highcuton", "latence", "fondu", "depart", "bypass" }));
}

TEST (SavedState, TheMapAndTheDeviceSwitchFollowThePresetNameInSlotOrder)
{
    // Built with a FakeMidiInputBackend so that device opening can be observed.
    VelmoraProcessor processor (std::make_unique<FakeMidiInputBackend>());
    // Slot 1 is armed, then controller 20 arrives on channel 1; the saved order below shows slot 1
    // is mix.
    processor.midiLearnArmed.store (1);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
    juce::AudioBuffer<float> buffer (2, 32);
    processor.processBlock (buffer, midi);
    // The learned map reaches the state on a later tick; wait until the dirty flag clears.
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.midiMapDirty.load(); }));
    processor.setMidiDevicesEnabled (true);

    const auto xml = xmlOf (saveState (processor));
    ASSERT_NE (xml, nullptr);
    // The map attributes follow presetName in slot order, where lowcuton comes before highcuthz
    // unlike the parameter list, then midiDevices, then the version attributes; unlearned slots
    // are written as -1.
    EXPECT_EQ (attributeNames (*xml), (std::vector<std::string> {
        "presetName", "midiCC_velmora", "midiCC_mix", "midiCC_pulsation", "midiCC_shimmer", "midiCC_lowcuthz",
        "midiCC_lowcuton", "midiCC_highcuthz", "midiCC_highcuton", "midiDevices", "stateVersion", "pluginVersion" }));
    EXPECT_EQ (xml->getIntAttribute ("midiCC_mix"), 20);
    EXPECT_EQ (xml->getIntAttribute ("midiCC_velmora"), -1);
    EXPECT_TRUE (xml->getBoolAttribute ("midiDevices"));
}

TEST (SavedState, ARoundTripRestoresEverythingAndSavesTheSameBytes)
{
    auto devices = std::make_unique<FakeMidiInputBackend>();
    // A device is present before the target is built, to show that the restore alone does not open
    // it.
    devices->plug ("keys");
    // Kept as a raw pointer because ownership moves into target.
    auto* fake = devices.get();

    VelmoraProcessor source;
    setAllParameters (source);
    // A name with characters that must be escaped in XML.
    source.setPresetName ("Mine <&> \"quoted\"");
    source.midiLearnCc[2].store (33);
    // Controller 0 is a valid mapping, distinct from -1 for an empty slot.
    source.midiLearnCc[6].store (0);
    source.saveMidiMapToState();
    source.apvts.state.setProperty ("midiDevices", true, nullptr);
    const auto saved = saveState (source);

    VelmoraProcessor target (std::move (devices));
    restore (target, saved);

    EXPECT_EQ (allRawValues (target), allRawValues (source));
    EXPECT_EQ (target.getPresetName(), "Mine <&> \"quoted\"");
    EXPECT_EQ (target.midiLearnCc[2].load(), 33);
    EXPECT_EQ (target.midiLearnCc[6].load(), 0);
    EXPECT_EQ (target.midiLearnCc[0].load(), -1);
    EXPECT_TRUE (target.midiDevicesEnabled.load());
    EXPECT_EQ (fake->numOpen(), 0) << "devices open at the next rescan, not during the restore";
    // The version attributes are written on save only; the restore does not copy them into the
    // tree.
    EXPECT_FALSE (target.apvts.state.hasProperty ("stateVersion"));
    EXPECT_FALSE (target.apvts.state.hasProperty ("pluginVersion"));

    const auto again = saveState (target);
    // The text is compared first, so a mismatch prints readable XML, then the whole blob.
    EXPECT_EQ (xmlText (again), xmlText (saved));
    EXPECT_TRUE (again == saved);

    // Devices open only at an explicit rescan.
    target.refreshMidiInputs();
    EXPECT_TRUE (fake->isOpen ("keys"));
}

TEST (SavedState, EveryRestoreReplacesTheWholeTree)
{
    VelmoraProcessor processor;
    processor.setPresetName ("Old");
    processor.midiLearnCc[1].store (20);
    processor.saveMidiMapToState();
    processor.setMidiDevicesEnabled (true);
    processor.midiLearnArmed.store (4);

    // A state with only a name and one parameter: the old map and the device switch go back to
    // their defaults.
    restore (processor, frame (stateXml ("VELMORA", "<PARAM id=\"mix\" value=\"0.25\"/>")));

    EXPECT_EQ (processor.getPresetName(), "Restored");
    EXPECT_EQ (processor.midiLearnCc[1].load(), -1);
    EXPECT_FALSE (processor.midiDevicesEnabled.load());
    EXPECT_EQ (processor.midiLearnArmed.load(), 4) << "the armed slot is not part of the state";
    EXPECT_FLOAT_EQ (rawValue (processor, "mix"), 0.25f);

    restore (processor, frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA/>"));
    EXPECT_EQ (processor.getPresetName(), "Init") << "an absent name reads as Init";
}

TEST (SavedState, ARootTagInAnyCaseIsAcceptedAndSavedBackAsVelmora)
{
    // The root tag is matched without regard to case.
    for (const juce::String root : { "velmora", "Velmora", "VeLmOrA" })
    {
        VelmoraProcessor processor;
        // Child tags in any case are read as well.
        restore (processor, frame (stateXml (root, "<param id=\"mix\" value=\"0.5\"/><Param id=\"shimmer\" value=\"0.25\"/>")));
        EXPECT_EQ (processor.getPresetName(), "Restored") << root;
        EXPECT_FLOAT_EQ (rawValue (processor, "mix"), 0.5f);
        EXPECT_FLOAT_EQ (rawValue (processor, "shimmer"), 0.25f);

        const auto xml = xmlOf (saveState (processor));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "VELMORA") << root;
        // The save writes all 12 PARAM children, though only two were restored.
        EXPECT_EQ (xml->getNumChildElements(), 12);

        for (auto* child : xml->getChildIterator())
            EXPECT_EQ (child->getTagName(), "PARAM");

        // And the saved state restores as itself.
        VelmoraProcessor second;
        restore (second, saveState (processor));
        EXPECT_EQ (second.getPresetName(), "Restored");
        EXPECT_EQ (second.apvts.state.getType().toString(), "VELMORA");
    }
}

TEST (SavedState, VersionAttributesAreIgnored)
{
    const auto params = juce::String ("<PARAM id=\"velmora\" value=\"0.9\"/>");

    // Missing, future and non-numeric version attributes all restore alike.
    for (const juce::String attributes : { juce::String(), juce::String (" stateVersion=\"7\" pluginVersion=\"9.9.9\""),
                                           juce::String (" stateVersion=\"x\"") })
    {
        VelmoraProcessor processor;
        restore (processor, frame (stateXml ("VELMORA", params, attributes)));
        EXPECT_FLOAT_EQ (rawValue (processor, "velmora"), 0.9f) << attributes;
        // Only presetName remains on the tree; the version attributes are dropped.
        EXPECT_EQ (processor.apvts.state.getNumProperties(), 1) << attributes;
    }
}

// A parameter id, the text written as its value, and the raw value expected after the restore.
struct RepairRow
{
    const char* id;
    const char* stored;
    float restored;
};

class StateRepairs : public testing::TestWithParam<RepairRow> {};

TEST_P (StateRepairs, NonFiniteValuesGetTheDefaultAndOthersAreClamped)
{
    const auto row = GetParam();
    VelmoraProcessor processor;
    setAllParameters (processor);
    // Moves the parameter away from the expected value first, so a restore that skipped the row
    // would fail: 0 when expecting above 0.5, otherwise a value far above.
    setParameter (processor, row.id, row.restored > 0.5f ? 0.0f : 1.0e6f);   // away from the expected value

    restore (processor, frame (stateXml ("VELMORA", "<PARAM id=\"" + juce::String (row.id) + "\" value=\"" + row.stored + "\"/>")));

    // The 0.006 tolerance lets velmora's 0.12345 match the row's 0.123.
    EXPECT_NEAR (rawValue (processor, row.id), row.restored, 0.006f) << row.id << " = " << row.stored;
    EXPECT_EQ (processor.getPresetName(), "Restored");

    const auto saved = xmlOf (saveState (processor));
    ASSERT_NE (saved, nullptr);
    const auto* param = saved->getChildByAttribute ("id", row.id);
    ASSERT_NE (param, nullptr);
    // The repaired value is saved as a finite number.
    EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value")));
}

// Non-finite text takes the parameter's default (lowcuthz 130, velmora 0.5, highcuthz 6500, mix 1,
// latence and bypass 0); finite out-of-range text is clamped to the nearer end of the range, such
// as lowcuthz 10 to 20.
INSTANTIATE_TEST_SUITE_P (Table, StateRepairs, testing::Values (
    RepairRow { "lowcuthz", "inf", 130.0f },
    RepairRow { "lowcuthz", "-inf", 130.0f },
    RepairRow { "velmora", "nan", 0.5f },
    RepairRow { "velmora", "-nan", 0.5f },
    RepairRow { "latence", "inf", 0.0f },
    RepairRow { "highcuthz", "1e999", 6500.0f },
    RepairRow { "mix", "-1e999", 1.0f },
    RepairRow { "bypass", "nan", 0.0f },
    RepairRow { "mix", "5", 1.0f },
    RepairRow { "mix", "-3", 0.0f },
    RepairRow { "lowcuthz", "10", 20.0f },
    RepairRow { "highcuthz", "99999", 20000.0f },
    RepairRow { "latence", "7", 1.0f },
    RepairRow { "depart", "-2", 0.0f },
    RepairRow { "velmora", "0.12345", 0.123f },
    RepairRow { "mix", "0.75e750000059", 1.0f },           // an exponent too long to read: infinite
    RepairRow { "velmora", "-2e+00000000012345678901", 0.5f },
    RepairRow { "shimmer", "5e-99999999999", 0.0f },        // ... or zero
    RepairRow { "pulsation", "1.0e0000000000000000001", 1.0f }));

// The framework's reader gives an infinity for a zero whose exponent passes a double's range.
INSTANTIATE_TEST_SUITE_P (ZeroWithAnyExponent, StateRepairs, testing::Values (
    RepairRow { "mix", "0e400", 0.0f },
    RepairRow { "mix", "0.000e12345", 0.0f },
    RepairRow { "velmora", "00e346", 0.0f },
    RepairRow { "velmora", "-0e999999999", 0.0f },
    RepairRow { "mix", "+0.0E+500", 0.0f },
    RepairRow { "mix", " \t0e400", 0.0f },
    RepairRow { "mix", "0.e99999999999", 0.0f },
    RepairRow { "mix", "0e0400x", 0.0f },
    RepairRow { "lowcuthz", "0e400", 20.0f },
    RepairRow { "highcuthz", "0E+310", 1500.0f },
    RepairRow { "mix", "10e400", 1.0f },                     // not a zero: infinite, the default
    RepairRow { "mix", "0.01e400", 1.0f },
    RepairRow { "velmora", "0.0.0e400", 0.0f }));           // read as "0.0", already a zero

TEST (SavedState, ControllerNumbersOfZeroWithALargeExponentLoadAsZero)
{
    VelmoraProcessor processor;
    // Zeros with huge exponents read as controller 0; 1e400 on pulsation, slot 2, is infinite and
    // lands on 127, the top of the controller range.
    restore (processor, frame (stateXml ("VELMORA", {}, " midiCC_velmora=\"0e400\" midiCC_mix=\"-0e999999999\""
                                                        " midiCC_shimmer=\"0.0E+500\" midiCC_pulsation=\"1e400\"")));
    EXPECT_EQ (processor.midiLearnCc[0].load(), 0);
    EXPECT_EQ (processor.midiLearnCc[1].load(), 0);
    EXPECT_EQ (processor.midiLearnCc[3].load(), 0);
    EXPECT_EQ (processor.midiLearnCc[2].load(), 127);
}

TEST (SavedState, OnlyTheExponentOfAZeroThatWouldReadAsInfiniteGoes)
{
    // The stored value text and the text expected after the repair, or null when the value
    // attribute should be removed.
    struct Row { const char* stored; const char* kept; };
    const Row rows[] {
        { "0e400", "0" },
        { "-00.0E+0400 tail", "-00.0 tail" },
        { " 0e99999999999", " 0" },
        { "0e309", "0e309" },               // the reader's last finite exponent: read as zero already
        { "0e-400", "0e-400" },
        { "0e", "0e" },
        { "x0e400", "x0e400" },             // no number at the start: read as zero already
        { "1e400", nullptr },               // infinite: no parameter, so the value goes
    };

    juce::String children;

    // Ids that name no parameter, so only the text repair acts on these values, with no range
    // applied.
    for (size_t i = 0; i < std::size (rows); ++i)
        children << "<PARAM id=\"ghost" << (int) i << "\" value=\"" << rows[i].stored << "\"/>";

    VelmoraProcessor processor;
    const auto block = frame (stateXml ("VELMORA", children));
    // readStateBlob returns the repaired XML itself, so the attribute text can be checked before
    // the tree takes it.
    const auto xml = velmora::readStateBlob (block.getData(), (int) block.getSize(), processor.apvts);
    ASSERT_NE (xml, nullptr);

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto* child = xml->getChildByAttribute ("id", "ghost" + juce::String ((int) i));
        ASSERT_NE (child, nullptr);

        if (rows[i].kept == nullptr)
            EXPECT_FALSE (child->hasAttribute ("value")) << rows[i].stored;
        else
            EXPECT_EQ (child->getStringAttribute ("value"), rows[i].kept) << rows[i].stored;
    }
}

TEST (SavedState, ANonFiniteValueUnderAnUnknownIdLosesIt)
{
    VelmoraProcessor processor;
    // An unknown id with NaN, an id-less PARAM with inf and an unknown id with a finite 3:
    // children are kept, only the non-finite value under an id is removed.
    restore (processor, frame (stateXml ("VELMORA", "<PARAM id=\"nothing\" value=\"nan\"/><PARAM value=\"inf\"/>"
                                                    "<PARAM id=\"other\" value=\"3\"/>")));

    const auto unknown = processor.apvts.state.getChildWithProperty ("id", "nothing");
    ASSERT_TRUE (unknown.isValid());
    EXPECT_FALSE (unknown.hasProperty ("value"));
    EXPECT_EQ ((int) processor.apvts.state.getChildWithProperty ("id", "other").getProperty ("value"), 3);
    EXPECT_EQ (processor.getPresetName(), "Restored");
}

TEST (SavedState, ControllerNumbersWithOverlongExponentsLoadAsTheirRangeEnds)
{
    // The sanitized build of this test shows that no such number reaches an overflowing parser.
    VelmoraProcessor processor;
    // 1e99999999999 is infinite and gives 127, 4e-99999999999 reads as 0, and 1.2e0000000001 is
    // 12.
    restore (processor, frame (stateXml ("VELMORA", {}, " midiCC_velmora=\"1e99999999999\" midiCC_mix=\"4e-99999999999\""
                                                        " midiCC_shimmer=\"1.2e0000000001\"")));
    EXPECT_EQ (processor.midiLearnCc[0].load(), 127);   // infinite: the top of the range
    EXPECT_EQ (processor.midiLearnCc[1].load(), 0);
    EXPECT_EQ (processor.midiLearnCc[3].load(), 12);
}

TEST (SavedState, ANonFiniteValueUnderAnotherTagIsRepairedToo)
{
    // The parameter tree reads a value from any child whose id names a parameter.
    VelmoraProcessor processor;
    // Set beforehand, so the restored 1.0 shows the default was applied rather than the old value
    // kept.
    setParameter (processor, "mix", 0.25f);
    restore (processor, frame (stateXml ("VELMORA", "<PARM id=\"mix\" value=\"nan\"/><X id=\"velmora\" value=\"-inf\"/>")));
    EXPECT_FLOAT_EQ (rawValue (processor, "mix"), 1.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "velmora"), 0.5f);
}

TEST (SavedState, TextThatIsNotUtf8IsRefused)
{
    // A label and the raw bytes of a document that breaks UTF-8.
    struct Row { const char* what; std::string text; };

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA presetName=\"";
    const std::vector<Row> rows {
        { "stray lead byte in the closing tag", head + "x\"></VELM\xf2RA>" },
        { "lead byte before the end", head + "x\"/>\xe2\x82" },
        { "lone continuation byte", head + "\x80\"/>" },
        { "overlong encoding", head + "\xc0\xaf\"/>" },
        { "surrogate", head + "\xed\xa0\x80\"/>" },
        { "beyond U+10FFFF", head + "\xf4\x90\x80\x80\"/>" },
    };

    for (const auto& row : rows)
    {
        VelmoraProcessor processor;
        processor.setPresetName ("Kept");
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        // Framed from the std::string bytes directly, so the invalid sequences reach the blob as
        // they are.
        out.writeInt ((int) row.text.size());
        out.write (row.text.data(), row.text.size());
        out.writeByte (0);
        restore (processor, out.getMemoryBlock());
        // A refused blob leaves the earlier name in place.
        EXPECT_EQ (processor.getPresetName(), "Kept") << row.what;
    }

    VelmoraProcessor processor;
    // Well-formed multi-byte text, up to a four-byte sequence, is taken and kept.
    restore (processor, frame (juce::String::fromUTF8 ((head + "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9\"/>").c_str())));
    EXPECT_EQ (processor.getPresetName(), juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9"));
}

TEST (SavedState, RepairsLeaveFiniteTextAlone)
{
    const auto text = stateXml ("velmora", "<PARAM id=\"mix\" value=\"0.5\"/><PARAM id=\"velmora\" value=\"inf\"/>"
                                           "<PARAM id=\"ghost\" value=\"nan\"/>",
                                " stateVersion=\"1\" pluginVersion=\"1.1.0\"");
    VelmoraProcessor processor;
    const auto block = frame (text);
    const auto xml = velmora::readStateBlob (block.getData(), (int) block.getSize(), processor.apvts);
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "VELMORA");
    // The reader drops the version attributes and renames the root to VELMORA.
    EXPECT_EQ (attributeNames (*xml), (std::vector<std::string> { "presetName" }));
    // A finite value keeps its exact text, the infinite velmora value becomes its 0.5 default, and
    // the NaN under the unknown id is removed.
    EXPECT_EQ (xml->getChildByAttribute ("id", "mix")->getStringAttribute ("value"), "0.5");
    EXPECT_EQ (xml->getChildByAttribute ("id", "velmora")->getDoubleAttribute ("value"), 0.5);
    EXPECT_FALSE (xml->getChildByAttribute ("id", "ghost")->hasAttribute ("value"));
}

// A label and a blob that restore must refuse.
struct RejectedRow
{
    const char* what;
    juce::MemoryBlock blob;
};

// Prints the row's label in failure messages.
std::ostream& operator<< (std::ostream& os, const RejectedRow& row) { return os << row.what; }

class RejectedBlobs : public testing::TestWithParam<RejectedRow> {};

TEST_P (RejectedBlobs, LeaveTheInstanceUnchanged)
{
    const auto& row = GetParam();
    VelmoraProcessor processor;
    setAllParameters (processor);
    processor.setPresetName ("Kept");
    processor.midiLearnCc[3].store (9);
    processor.saveMidiMapToState();
    // The full save, raw values and a learned slot are taken before the blob is applied.
    const auto before = saveState (processor);
    const auto valuesBefore = allRawValues (processor);

    processor.setStateInformation (row.blob.getData(), (int) row.blob.getSize());

    // All three must be unchanged after the refused blob.
    EXPECT_TRUE (saveState (processor) == before) << row.what;
    EXPECT_EQ (allRawValues (processor), valuesBefore) << row.what;
    EXPECT_EQ (processor.midiLearnCc[3].load(), 9) << row.what;
}

namespace
{
    // A valid document reused by the framing rows below.
    const juce::String goodXml = stateXml ("VELMORA", "<PARAM id=\"mix\" value=\"0.5\"/>");

    juce::MemoryBlock bytes (std::initializer_list<unsigned char> b)
    {
        return juce::MemoryBlock (b.begin(), b.size());
    }
}

// Refused: empty data, a header without text, wrong or lower-case magic, length 0, 2^31 or 2^32 -
// 1, XML that does not parse or is not XML, a root other than VELMORA, and XML without the
// framing.
INSTANTIATE_TEST_SUITE_P (Table, RejectedBlobs, testing::Values (
    RejectedRow { "empty", juce::MemoryBlock() },
    RejectedRow { "header only", bytes ({ 'V', 'C', '2', '!', 1, 0, 0, 0 }) },
    RejectedRow { "wrong magic", frame (goodXml, (juce::uint32) goodXml.getNumBytesAsUTF8(), "VC1!") },
    RejectedRow { "lower-case magic", frame (goodXml, (juce::uint32) goodXml.getNumBytesAsUTF8(), "vc2!") },
    RejectedRow { "zero length", frame (goodXml, 0) },
    RejectedRow { "length 2^31", frame (goodXml, 0x80000000u) },
    RejectedRow { "length 2^32 - 1", frame (goodXml, 0xFFFFFFFFu) },
    RejectedRow { "malformed XML", frame ("<?xml version=\"1.0\"?> <VELMORA presetName=\"x\"><PARAM id=") },
    RejectedRow { "text, not XML", frame ("hello") },
    RejectedRow { "another root", frame (stateXml ("VELMORAX", "<PARAM id=\"mix\" value=\"0.5\"/>")) },
    RejectedRow { "another plug-in's root", frame (stateXml ("PARAMETERS", "<PARAM id=\"mix\" value=\"0.5\"/>")) },
    RejectedRow { "bare XML without the framing", juce::MemoryBlock (goodXml.toRawUTF8(), goodXml.getNumBytesAsUTF8()) }),
    [] (const auto& info) { return "Row" + std::to_string (info.index); });

namespace
{
    // Wraps each markup state from HostileStates.h in a correct frame, so only the XML is at
    // fault.
    std::vector<RejectedRow> hostileMarkupBlobs()
    {
        std::vector<RejectedRow> rows;

        for (const auto& state : hostileMarkupStates())
            rows.push_back ({ state.what, frame (state.xml) });

        return rows;
    }
}

// Parsed, each of these would end the host (stack overflow), exhaust its memory or hang it.
INSTANTIATE_TEST_SUITE_P (HostileMarkup, RejectedBlobs, testing::ValuesIn (hostileMarkupBlobs()),
    [] (const auto& info) { return "Row" + std::to_string (info.index); });

TEST (SavedState, TheFirstHostileBlobIsTheOneFoundInTheWild)
{
    // 69 bytes: the framing, 60 bytes of XML and the closing zero.
    EXPECT_EQ (frame (hostileMarkupStates().front().xml).getSize(), 69u);
}

namespace
{
    // Builds a document nested depth PARAM elements deep around inner; each note attribute holds
    // '/>' inside quotes, which must not be read as closing the element.
    juce::String nested (int depth, const juce::String& inner = {})
    {
        juce::MemoryOutputStream out;
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA presetName=\"Deep\">";

        for (int i = 0; i < depth; ++i)
            out << "<PARAM id=\"x\" note=\"a/>b\">";

        out << inner;

        for (int i = 0; i < depth; ++i)
            out << "</PARAM>";

        out << "</VELMORA>";
        return out.toString();
    }
}

TEST (SavedState, XmlThatWouldTripTheParserIsRefused)
{
    VelmoraProcessor processor;
    processor.setPresetName ("Kept");

    // Deep enough to overflow a host thread's stack inside the framework's recursive parser.
    restore (processor, frame (nested (200000)));
    // Nesting this deep is refused and the old name stays.
    EXPECT_EQ (processor.getPresetName(), "Kept");

    // 300 levels are refused as well.
    restore (processor, frame (nested (300)));
    EXPECT_EQ (processor.getPresetName(), "Kept");

    // A processing instruction followed by text inside an element sends the parser round forever.
    restore (processor, frame (stateXml ("VELMORA", "<PARAM id=\"mix\" value=\"0.5\"/><?xml version=\"1.0\"?> 75\"/>")));
    EXPECT_EQ (processor.getPresetName(), "Kept");

    // Shallow nesting, self-closed elements, comments and escaped markup inside attribute values are fine.
    restore (processor, frame (nested (3, "<!-- <a><a><a> --><PARAM id=\"mix\" value=\"0.25\" note=\"&lt;b&gt;\"/>")));
    // Taken, so the name becomes Deep.
    EXPECT_EQ (processor.getPresetName(), "Deep");
}

TEST (SavedState, EscapedTextOfEveryKindRoundTrips)
{
    // The writer escapes these as the predefined entities and numeric references, which the
    // screen for declared entities lets through.
    // Control characters and the ends of the ranges that a reference may name included.
    const auto name = juce::String::fromUTF8 ("<tag> & \"double\" 'single' line\nbreak\ttab \xe2\x80\x94 \xf0\x9f\x8e\xb9"
                                              " \x01\x1f\x7f \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf");
    VelmoraProcessor source;
    source.setPresetName (name);
    const auto saved = saveState (source);
    // The save must use both entity and numeric-reference forms.
    ASSERT_TRUE (xmlText (saved).contains ("&amp;"));
    ASSERT_TRUE (xmlText (saved).contains ("&#"));

    VelmoraProcessor target;
    restore (target, saved);
    EXPECT_EQ (target.getPresetName(), name);

    VelmoraProcessor written;
    // References written by hand: hex with either case of x, a zero-padded decimal, and all five
    // predefined entities.
    restore (written, frame (stateXml ("VELMORA", {}).replace ("Restored", "&#x1F3B9;&#65;&lt;&gt;&quot;&apos;&amp;"
                                                                           "&#000000000066;&#X0010fFfF;")));
    EXPECT_EQ (written.getPresetName(), juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9" "A<>\"'&B\xf4\x8f\xbf\xbf"));
}

TEST (SavedState, ALongNameMadeOfEscapesStillRestores)
{
    // 200 characters, all written as references: five times the page's longest name.
    const auto name = juce::String::repeatedString ("&<>\"'", 40);
    VelmoraProcessor source;
    source.setPresetName (name);

    VelmoraProcessor target;
    restore (target, saveState (source));
    EXPECT_EQ (target.getPresetName(), name);
}

TEST (SavedState, AVeryLargeWellFormedStateStillRestores)
{
    // Megabytes of text, escapes and non-ASCII letters (written as numeric references), and as
    // many elements as the nesting screen allows.
    const auto name = "<&> \"" + juce::String::repeatedString ("Crepuscule en automne ", 200000);
    // 300 copies of a phrase with non-ASCII letters and markup characters, set on each of 200
    // extra children.
    const auto note = juce::String::repeatedString (juce::String::fromUTF8 ("Cr\xc3\xa9puscule \xe2\x80\x94 <&> "), 300);
    VelmoraProcessor source;
    setAllParameters (source);
    source.setPresetName (name);

    for (int i = 0; i < 200; ++i)
        source.apvts.state.appendChild (juce::ValueTree ("EXTRA").setProperty ("note", note, nullptr), nullptr);

    const auto saved = saveState (source);
    // More than 5 MB once saved.
    ASSERT_GT (saved.getSize(), 5000000u);

    VelmoraProcessor target;
    restore (target, saved);
    EXPECT_EQ (target.getPresetName(), name);
    EXPECT_EQ (allRawValues (target), allRawValues (source));
    // The extra children come back too, so the child counts match.
    EXPECT_EQ (target.apvts.state.getNumChildren(), source.apvts.state.getNumChildren());
    EXPECT_TRUE (saveState (target) == saved);
}

TEST (SavedState, ReferencesUpToTheirBoundAtTheEndOfALongNameRestore)
{
    // The most references a name of 2 MB may end with; one more is refused (HostileStates.h).
    const auto name = juce::String::repeatedString ("n", 2000000 - 36 * 5);
    VelmoraProcessor processor;
    restore (processor, frame (stateXml ("VELMORA", {}).replace ("Restored", name + juce::String::repeatedString ("&amp;", 36))));
    EXPECT_EQ (processor.getPresetName(), name + juce::String::repeatedString ("&", 36));
}

TEST (SavedState, AttributesSpacedAroundTheirEqualsSignRestore)
{
    VelmoraProcessor processor;
    // Tabs and CR LF around '=', a single-quoted value, a comment between an attribute name and
    // its '=', and no declaration.
    restore (processor, frame ("<VELMORA presetName\t=\r\n\"Spaced\"><PARAM id = \"mix\" value\n=\t'0.25'/>"
                               "<PARAM id<!-- -->=\"shimmer\" value= \"0.75\"/></VELMORA>"));
    EXPECT_EQ (processor.getPresetName(), "Spaced");
    EXPECT_FLOAT_EQ (rawValue (processor, "mix"), 0.25f);
    EXPECT_FLOAT_EQ (rawValue (processor, "shimmer"), 0.75f);
}

// 64 names in all once saved, every one of its own on each of 243 children: the writer adds the
// version attributes on the root, and a PARAM child with an id and a value for each of the 12
// parameters, which makes 256 elements. One name more would make a state whose own save is
// refused when the host restores it at the next session.
TEST (SavedState, SixtyFourDistinctAttributeNamesOnceSavedRestoreAndOneMoreIsRefused)
{
    // 243 EXTRA children, each with attributes n0 up to n(count - 1), all set to 0.
    const auto withNames = [] (int count)
    {
        juce::String names, children;

        for (int a = 0; a < count; ++a)
            names << " n" << a << "=\"0\"";

        for (int element = 0; element < 243; ++element)
            children << "<EXTRA" << names << "/>";

        return frame (stateXml ("VELMORA", children));
    };

    VelmoraProcessor processor;
    // 59 names plus presetName, id, value and the two version attributes added on save make 64
    // names, and 243 children plus the root and 12 PARAMs make 256 elements.
    restore (processor, withNames (59));
    EXPECT_EQ (processor.getPresetName(), "Restored");
    EXPECT_EQ (processor.apvts.state.getChildWithName ("EXTRA").getNumProperties(), 59);
    expectItsSaveRestoresAlike (processor);

    // 60 would make 65 names once saved, so the blob is refused.
    EXPECT_FALSE (changesANewInstance (withNames (60)));
}

// A state is taken only when the instance's own save of it would be taken in its turn: the
// writer gives control characters back as references, and drops the comments and the long forms
// of values whose size let a state's references through. Each row's small form restores, and so
// does what it saves, before and after its parameters move.
struct OwnSaveRow
{
    // The row's label, a builder that makes the state for a given count, the count that must be
    // taken and the count that must be refused.
    const char* name;
    std::function<juce::String (int)> state;
    int small, large;
};

// Lets the test output show the row's label.
void PrintTo (const OwnSaveRow& row, std::ostream* os)  { *os << row.name; }

class StatesSavedAgain : public testing::TestWithParam<OwnSaveRow> {};

TEST_P (StatesSavedAgain, AreTakenOnlyWhenTheirOwnSaveRestores)
{
    const auto& row = GetParam();

    VelmoraProcessor small;
    restore (small, frame (row.state (row.small)));
    // A taken blob changes the name from Init.
    ASSERT_NE (small.getPresetName(), "Init");
    expectItsSaveRestoresAlike (small);

    // Once its parameters move, the tree writes their values in its own form.
    for (auto* parameter : small.getParameters())
        parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);

    expectItsSaveRestoresAlike (small);

    EXPECT_FALSE (changesANewInstance (frame (row.state (row.large)))) << "taken, though its own save would be refused";
}

INSTANTIATE_TEST_SUITE_P (Table, StatesSavedAgain, testing::Values (
    OwnSaveRow { "ANameOfControlCharacters",
                 [] (int count) { return stateXml ("VELMORA", {}).replace ("Restored", juce::String::repeatedString ("\x05", count)); },
                 40, 100000 },
    OwnSaveRow { "ReferencesLetThroughByAComment",
                 [] (int count)
                 {
                     // About 3.2 MB of comment padding (400000 eight-character words) ahead of
                     // count &amp; references in the name.
                     return stateXml ("VELMORA", "<!--" + juce::String::repeatedString ("padding ", 400000) + "-->")
                                .replace ("Restored", juce::String::repeatedString ("&amp;", count));
                 },
                 400, 8000 },
    // The parameter tree saves a value beyond its range in its own, shorter form.
    OwnSaveRow { "ReferencesLetThroughByALongValueBeyondItsRange",
                 [] (int count)
                 {
                     // highcuthz written as a minus sign, 3000 zeros and 6500.0: below the range,
                     // and far longer than the form the tree saves.
                     return stateXml ("VELMORA", "<PARAM id=\"highcuthz\" value=\"-" + juce::String::repeatedString ("0", 3000) + "6500.0\"/>")
                                .replace ("Restored", juce::String::repeatedString ("&amp;", count));
                 },
                 300, 700 },
    // Values as long as the tree writes them, and switches written long: once the parameters
    // move, each is saved in as few as three characters.
    OwnSaveRow { "ReferencesLetThroughByValuesAMoveWritesShorter",
                 [] (int count)
                 {
                     // Four level values written to 15 decimal places.
                     juce::String params;

                     for (auto* id : { "velmora", "mix", "pulsation", "shimmer" })
                         params << "<PARAM id=\"" << id << "\" value=\"0.300000011920929\"/>";

                     // Cutoffs written as long as the tree writes them.
                     params << "<PARAM id=\"lowcuthz\" value=\"130.1000061035156\"/><PARAM id=\"highcuthz\" value=\"6500.10009765625\"/>";

                     // The six switches written as 0 with 18 decimal places.
                     for (auto* id : { "lowcuton", "highcuton", "latence", "fondu", "depart", "bypass" })
                         params << "<PARAM id=\"" << id << "\" value=\"0.000000000000000000\"/>";

                     return stateXml ("VELMORA", params).replace ("Restored", juce::String::repeatedString ("&amp;", count));
                 },
                 300, 530 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SavedState, NullOrNegativeSizedDataIsIgnored)
{
    VelmoraProcessor processor;
    processor.setPresetName ("Kept");
    // Null data with a positive size, then valid data with a negative size: both leave the
    // instance untouched.
    processor.setStateInformation (nullptr, 100);
    const auto block = frame (goodXml);
    processor.setStateInformation (block.getData(), -5);
    EXPECT_EQ (processor.getPresetName(), "Kept");
}

TEST (SavedState, ALengthLargerThanTheDataUsesTheBytesPresent)
{
    VelmoraProcessor processor;
    const auto text = stateXml ("VELMORA", "<PARAM id=\"mix\" value=\"0.375\"/>");
    // A length of 100000, far past the text, and the block then shortened by one byte so that not
    // even the closing zero is there; the restore reads the bytes present.
    auto block = frame (text, 100000);
    block.setSize (block.getSize() - 1);   // not even the closing zero
    restore (processor, block);
    EXPECT_EQ (processor.getPresetName(), "Restored");
    EXPECT_FLOAT_EQ (rawValue (processor, "mix"), 0.375f);
}

TEST (SavedState, PresetNameAccessors)
{
    VelmoraProcessor processor;
    EXPECT_EQ (processor.getPresetName(), "Init");
    processor.setPresetName (juce::String::fromUTF8 ("Près du cœur"));
    EXPECT_EQ (processor.getPresetName(), juce::String::fromUTF8 ("Près du cœur"));
    // Setting the name records no undo action.
    EXPECT_EQ (processor.undoManager.getNumActionsInCurrentTransaction(), 0);
    EXPECT_FALSE (processor.undoManager.canUndo());

    VelmoraProcessor copy;
    restore (copy, saveState (processor));
    EXPECT_EQ (copy.getPresetName(), juce::String::fromUTF8 ("Près du cœur"));
}

TEST (SavedStateFuzz, RandomAndMutatedBlobsNeverCrashAndLeaveAUsableInstance)
{
    VelmoraProcessor source;
    setAllParameters (source);
    source.midiLearnCc[0].store (12);
    source.saveMidiMapToState();
    source.setMidiDevicesEnabled (false);
    const auto seed = saveState (source);

    VelmoraProcessor processor (std::make_unique<FakeMidiInputBackend>());
    // A fixed seed, so a failing iteration can be repeated.
    std::mt19937 random (20261213);
    const auto byte = [&random] { return (char) (random() & 0xFF); };

    int accepted = 0;

    for (int i = 0; i < 50000; ++i)
    {
        juce::MemoryBlock blob;

        // Five mutation kinds chosen by i mod 5, so each runs 10000 times.
        switch (i % 5)
        {
            case 0:     // random bytes, sometimes behind the right magic
            {
                // 0 to 299 random bytes.
                blob.setSize (random() % 300);
                for (size_t b = 0; b < blob.getSize(); ++b)
                    blob[b] = byte();
                if (blob.getSize() >= 4 && (random() & 1))
                    blob.copyFrom ("VC2!", 0, 4);
                break;
            }

            case 1:     // a few flipped bytes
            {
                blob = seed;
                // One to six bytes of the valid save overwritten.
                for (int n = 1 + (int) (random() % 6); n > 0; --n)
                    blob[random() % blob.getSize()] = byte();
                break;
            }

            case 2:     // truncated, or with a wrong length field
            {
                blob = seed;
                // A size from 0 to the save's size plus 19; growing fills the new bytes with zeros
                // since setSize's second argument is true.
                blob.setSize (random() % (seed.getSize() + 20), true);
                if (blob.getSize() >= 8)
                {
                    const auto length = (juce::uint32) random();
                    // The length field at offset 4 overwritten with 32 random bits, as the host's
                    // bytes lie in memory.
                    blob.copyFrom (&length, 4, 4);
                }
                break;
            }

            case 3:     // a slice of the XML text copied elsewhere
            {
                blob = seed;
                const auto size = blob.getSize();
                // Offsets from 8 to size - 2, inside the text; n is capped so neither slice
                // reaches the closing zero at size - 1.
                const auto from = 8 + random() % (size - 9), to = 8 + random() % (size - 9);
                const auto n = std::min<size_t> (random() % 40, std::min (size - 1 - from, size - 1 - to));
                std::memmove (static_cast<char*> (blob.getData()) + to, static_cast<char*> (blob.getData()) + from, n);
                break;
            }

            default:    // markup characters sprinkled into the text
            {
                blob = seed;
                static const char markup[] = "<>/\"=&;!?[]-  PARAM id value nan inf VELMORA";
                for (int n = 1 + (int) (random() % 8); n > 0; --n)
                    blob[8 + random() % (blob.getSize() - 9)] = markup[random() % (sizeof (markup) - 1)];
                break;
            }
        }

        // The "-" name shows afterwards whether the restore took the blob.
        processor.setPresetName ("-");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        accepted += processor.getPresetName() != "-" ? 1 : 0;

        // Whatever the blob, every parameter stays finite and every learned slot stays within -1
        // to 127.
        for (const auto value : allRawValues (processor))
            ASSERT_TRUE (std::isfinite (value)) << "iteration " << i;

        for (int slot = 0; slot < 8; ++slot)
        {
            const int cc = processor.midiLearnCc[(size_t) slot].load();
            ASSERT_TRUE (cc >= -1 && cc <= 127) << "iteration " << i;
        }
    }

    // The mutations reach the restore and its repairs, not only the rejections.
    EXPECT_GT (accepted, 1000);

    // Still a working instance: its own state restores into a fresh one and saves identically.
    const auto finalState = saveState (processor);
    VelmoraProcessor check;
    restore (check, finalState);
    EXPECT_TRUE (saveState (check) == finalState);
}
