// The page's preset and MIDI functions, called as the bridge calls them, on a real processor
// and editor, with the user presets file in a temporary home and fake MIDI devices.
#include "BridgeFixture.h"
#include "ProcessorTestSupport.h"

#include <UserPresetsStore.h>
#include <VelmoraEditor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsupport;

namespace
{
    using Arguments = juce::Array<juce::var>;

    // The arguments of a call as the bridge hands them over.
    template <typename... Values>
    Arguments args (const Values&... values)
    {
        // Each value is wrapped in its own juce::var and added in the order given, so args
        // ("Mine", values) puts the name first. args() with no values gives the empty array that
        // the tests use for a call with no argument at all.
        Arguments a;
        (a.add (juce::var (values)), ...);
        return a;
    }

    // Properties are set in the order listed, and propertyNames compares against that order. A
    // name listed twice keeps its first position and takes the later value.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto o = std::make_unique<juce::DynamicObject>();

        for (const auto& [name, value] : properties)
            o->setProperty (name, value);

        // The var takes the object over from the unique_ptr and keeps it alive by reference
        // counting, so the pointer is released here and not deleted.
        return juce::var (o.release());
    }

    using Names = std::vector<std::string>;

    // Gives false for any answer that is not an object, such as a void var, instead of
    // dereferencing null. The name is matched exactly as a property key.
    bool holdsPreset (const juce::var& presets, const juce::String& name)
    {
        return presets.getDynamicObject() != nullptr && presets.getDynamicObject()->hasProperty (name);
    }

    // The host's view of the parameters: every gesture and value change, in order, by host index.
    struct HostLog : juce::AudioProcessorListener
    {
        // Each change adds one "set" entry to the event list and its value to a parallel list.
        // Those values are the normalised 0 to 1 values the host receives, which is what the
        // clamping test checks.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            events.add ("set " + juce::String (index));
            values.push_back (value);
        }

        // Overridden only because the listener base declares it; the tests have no use for
        // whole-processor changes.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        // Gesture begin and end go into the same list as the "set" entries, so one StringArray
        // shows the full interleaving for each parameter.
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { events.add ("end " + juce::String (index)); }

        // Gestures and changes in the order the processor reported them.
        juce::StringArray events;
        std::vector<float> values;
    };

    /** The functions called by name as the web view calls them, on a processor with fake MIDI
        devices and its editor, with the user presets file in a temporary home. */
    class PresetMidiFunctions : public Bridge
    {
    protected:
        // Looked up on every use rather than kept, so each check sees the file as it is after the
        // call just made.
        juce::File presetsFile() const { return velmora::getUserPresetsFile(); }

        // Every bridge function must answer exactly once. A wrong count is reported with the
        // function's name as a non-fatal failure, and the result is still returned so the test can
        // go on.
        juce::var answerOf (const char* name, const Arguments& arguments = {})
        {
            const auto answer = callNamed (name, arguments);
            EXPECT_EQ (answer.count, 1) << name;
            return answer.result;
        }

        // Save and delete both answer with the whole set of user presets as it stands after the
        // call.
        juce::var save (const Arguments& arguments)     { return answerOf ("velmoraSaveUserPreset", arguments); }
        juce::var remove (const Arguments& arguments)   { return answerOf ("velmoraDeleteUserPreset", arguments); }
        juce::var midiState()                           { return answerOf ("velmoraMidiState"); }

        // The functions that answer with nothing.
        void callWithoutAnswer (const char* name, const Arguments& arguments)
        {
            // The answer must be a void var; an empty string, false or 0 would fail here.
            EXPECT_TRUE (answerOf (name, arguments).isVoid()) << name;
        }

        void apply (const Arguments& arguments)           { callWithoutAnswer ("velmoraApplyPreset", arguments); }
        void setPresetName (const Arguments& arguments)   { callWithoutAnswer ("velmoraSetPresetName", arguments); }
        void learn (const Arguments& arguments)           { callWithoutAnswer ("velmoraMidiLearn", arguments); }
        void forget (const Arguments& arguments)          { callWithoutAnswer ("velmoraMidiForget", arguments); }
        void switchDevices (const Arguments& arguments)   { callWithoutAnswer ("velmoraMidiDevices", arguments); }

        // Empty when no parameter is armed, otherwise the id that is waiting for a controller.
        juce::String learning() { return midiState()["learning"].toString(); }

        juce::String stateProperty (const char* name) const
        {
            // Read under processor->stateLock. The "(absent)" fallback tells a property that was
            // never written apart from one holding "-1" or "0".
            const juce::ScopedLock lock (processor->stateLock);
            return processor->apvts.state.getProperty (name, "(absent)").toString();
        }

        // A parameter's value as the state tree holds it, in the parameter's own units.
        float treeValue (const char* id) const
        {
            // If no child carries this id, the lookup returns an invalid tree whose void value
            // converts to 0.
            return (float) processor->apvts.state.getChildWithProperty ("id", id).getProperty ("value");
        }
    };

    // Parameter defaults in their own units, for the eight preset parameters.
    struct Default { const char* id; float value; };
    // Listed in the preset order, which puts lowcuton before highcuthz. Values are in the
    // parameters' own units, so lowcuthz falls back to 130 Hz and each switch to 0, off.
    constexpr Default presetDefaults[] { { "velmora", 0.5f }, { "mix", 1.0f }, { "pulsation", 0.0f }, { "shimmer", 0.0f },
                                         { "lowcuthz", 130.0f }, { "lowcuton", 0.0f }, { "highcuthz", 6500.0f }, { "highcuton", 0.0f } };
}

//==============================================================================
TEST_F (PresetMidiFunctions, SetPresetNameStoresTheSanitisedNameAndIgnoresEmptyOnes)
{
    // stored is the name expected after the call. A refused name keeps the one before, which is
    // why the refused cases that follow "Pad" still expect "Pad".
    struct Case { Arguments args; const char* stored; };
    // Fifty characters. Only the first forty, eight repeats of "abcde", are kept.
    const auto fifty = juce::String::repeatedString ("abcde", 10);

    // The cases run in this order and each depends on the name left by the one before it.
    const Case cases[] {
        { args ("  Pad\n"), "Pad" },
        { args ("   "), "Pad" },                               // empty once trimmed: unchanged
        { args (juce::String ("\x01\x02\x1f\x7f")), "Pad" },    // only control characters
        { args(), "Pad" },                                      // no argument
        { args (fifty), "abcdeabcdeabcdeabcdeabcdeabcdeabcdeabcde" },
        { args ("Ha\nlo"), "Halo" },
        { args (12), "12" },                                    // a number is taken as its text
        { args (juce::String::fromUTF8 ("Cr\xc3\xa9puscule")), "Cr\xc3\xa9puscule" },
    };

    for (const auto& c : cases)
    {
        setPresetName (c.args);
        // The expected literal holds UTF-8 bytes, so it is decoded the same way the argument was.
        // The message shows the argument count.
        EXPECT_EQ (processor->getPresetName(), juce::String::fromUTF8 (c.stored)) << c.args.size();
    }
}

//==============================================================================
TEST_F (PresetMidiFunctions, SaveStoresANewPresetAndAnswersWithTheFile)
{
    // The fixture starts with no presets file, so this save is what creates it.
    ASSERT_FALSE (presetsFile().exists());
    const auto values = object ({ { "velmora", 0.8 }, { "mix", 0.5 } });
    const auto answer = save (args ("Mine", values));

    // The answer holds only "Mine" because the file held nothing before.
    EXPECT_EQ (propertyNames (answer), (Names { "Mine" }));
    EXPECT_EQ (answer["Mine"]["velmora"], juce::var (0.8));
    EXPECT_EQ (answer["Mine"]["mix"], juce::var (0.5));
    EXPECT_TRUE (presetsFile().existsAsFile());
    // Read back from disk, the file holds the same single key as the answer.
    EXPECT_EQ (propertyNames (velmora::readUserPresets()), (Names { "Mine" }));
}

TEST_F (PresetMidiFunctions, SavingAnExistingNameReplacesItWhereItStands)
{
    save (args ("A", object ({ { "mix", 0.1 } })));
    save (args ("B", object ({ { "mix", 0.2 } })));
    save (args ("C", object ({ { "mix", 0.3 } })));
    // B is overwritten with new values, including a key it did not have. It keeps its place
    // between A and C instead of moving to the end.
    const auto answer = save (args ("B", object ({ { "mix", 0.9 }, { "shimmer", 1.0 } })));

    EXPECT_EQ (propertyNames (answer), (Names { "A", "B", "C" }));
    EXPECT_EQ (answer["B"]["mix"], juce::var (0.9));
    EXPECT_EQ (answer["B"]["shimmer"], juce::var (1.0));
    EXPECT_EQ (propertyNames (velmora::readUserPresets()), (Names { "A", "B", "C" }));
}

TEST_F (PresetMidiFunctions, SaveKeysThePresetByItsSanitisedName)
{
    // The answer holds the name as stored, so the page can take it from there.
    struct Case { juce::String given, stored; };
    // Forty-five characters. Cutting to forty drops the four last x and the y, leaving forty x.
    const auto fortyFive = juce::String::repeatedString ("x", 44) + "y";

    // The two "Halo" spellings both sanitise to "Halo", so the second save replaces the first.
    for (const auto& c : { Case { "  Halo\t ", "Halo" },
                           Case { "Ha\x01lo\x7f", "Halo" },
                           Case { fortyFive, juce::String::repeatedString ("x", 40) },
                           Case { juce::String::repeatedString ("z", 40), juce::String::repeatedString ("z", 40) },
                           Case { "Pad", "Pad" },                   // a factory name: the page refuses it, not the store
                           Case { "constructor", "constructor" },
                           Case { "toString", "toString" },
                           Case { "__proto__", "__proto__" } })
    {
        const auto answer = save (args (c.given, object ({ { "mix", 0.25 } })));
        EXPECT_TRUE (holdsPreset (answer, c.stored)) << c.given;
        // Where sanitising changed the name, the raw form must not appear as a second key.
        EXPECT_FALSE (c.given != c.stored && holdsPreset (answer, c.given)) << c.given;
        // Looked up by the stored name, which holds the 0.25 sent with this save.
        EXPECT_EQ (answer[juce::Identifier (c.stored)]["mix"], juce::var (0.25)) << c.given;
    }

    // Eight saves but seven names, because both "Halo" variants land on one key.
    EXPECT_EQ (propertyNames (velmora::readUserPresets()).size(), 7u);
}

// Each call lacks a usable name (empty, blank or control characters only), lacks values, has
// values that are not an object, or has no arguments at all.
TEST_F (PresetMidiFunctions, SaveWithoutAUsableNameOrValuesWritesNothing)
{
    const Arguments refused[] {
        // The values are a real object here, so only the name causes the refusal.
        args ("", object ({ { "mix", 0.5 } })),
        args ("    ", object ({ { "mix", 0.5 } })),
        args (juce::String ("\x01\x02"), object ({ { "mix", 0.5 } })),
        args ("Only a name"),
        args ("Number", 3),
        args ("Text", "{\"mix\": 0.5}"),
        args ("List", juce::var (juce::Array<juce::var> { 0.5 })),
        args(),
    };

    // With no file: none is made.
    for (const auto& call : refused)
    {
        // The answer lists no presets, and no file is made by a refused save.
        EXPECT_EQ (propertyNames (save (call)), Names()) << call.size();
        EXPECT_FALSE (presetsFile().exists());
    }

    // With a file: it is left as it was, and the answer shows it.
    save (args ("Kept", object ({ { "mix", 0.5 } })));
    // Contents and modification time are both captured. The time shows a refused save does not
    // even rewrite identical bytes.
    const auto before = presetsFile().loadFileAsString();
    const auto modified = presetsFile().getLastModificationTime();

    for (const auto& call : refused)
    {
        // Even a refused call answers with the file as it stands, so the page still learns its
        // current list.
        EXPECT_EQ (propertyNames (save (call)), (Names { "Kept" }));
        EXPECT_EQ (presetsFile().loadFileAsString(), before);
        // Identical contents alone would not prove the file was left unwritten; an unchanged
        // modification time does.
        EXPECT_EQ (presetsFile().getLastModificationTime(), modified);
    }
}

// Two presets are on file before each delete below.
TEST_F (PresetMidiFunctions, DeleteRemovesOnlyTheExactNameAndAnswersWithTheFile)
{
    save (args ("Halo", object ({ { "mix", 0.1 } })));
    save (args ("Wide", object ({ { "mix", 0.2 } })));

    // Not sanitised: a stored name preceded by a space matches nothing; the file is written
    // again with the same content.
    EXPECT_EQ (propertyNames (remove (args (" Halo"))), (Names { "Halo", "Wide" }));
    // Matching is case-sensitive, so "halo" does not remove "Halo".
    EXPECT_EQ (propertyNames (remove (args ("halo"))), (Names { "Halo", "Wide" }));
    // Names such as "constructor" and "toString" are ordinary keys here; absent from the file,
    // they match nothing.
    EXPECT_EQ (propertyNames (remove (args ("constructor"))), (Names { "Halo", "Wide" }));
    EXPECT_EQ (propertyNames (remove (args ("toString"))), (Names { "Halo", "Wide" }));

    // The exact name removes only that preset, and the file on disk agrees with the answer.
    EXPECT_EQ (propertyNames (remove (args ("Halo"))), (Names { "Wide" }));
    EXPECT_EQ (propertyNames (velmora::readUserPresets()), (Names { "Wide" }));

    // The last one: the file stays, holding an empty object.
    EXPECT_EQ (propertyNames (remove (args ("Wide"))), Names());
    // Deleting the last preset leaves the file in place, holding an object with no keys.
    EXPECT_TRUE (presetsFile().existsAsFile());
    EXPECT_TRUE (velmora::readUserPresets().getDynamicObject() != nullptr);
}

TEST_F (PresetMidiFunctions, DeleteOfAnEmptyNameOrWithoutOneDoesNothing)
{
    // An empty string, no argument and a null are all treated as no name. With no file, none is
    // created, unlike a missed real name, which rewrites the file.
    for (const auto& call : { args (""), args(), args (juce::var()) })
    {
        EXPECT_EQ (propertyNames (remove (call)), Names());
        EXPECT_FALSE (presetsFile().exists());
    }

    save (args ("Kept", object ({ { "mix", 0.5 } })));
    // The time of the single save is kept. The unchanged time afterwards shows these calls never
    // wrote the file.
    const auto modified = presetsFile().getLastModificationTime();

    for (const auto& call : { args (""), args(), args (juce::var()) })
    {
        EXPECT_EQ (propertyNames (remove (call)), (Names { "Kept" }));
        EXPECT_EQ (presetsFile().getLastModificationTime(), modified);
    }
}

TEST_F (PresetMidiFunctions, PresetNamesWithControlCharactersAndFortyCharactersRoundTrip)
{
    // "été " is four characters but six UTF-8 bytes. With 36 "n" the name is forty characters,
    // which length() counts in characters.
    const auto forty = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 ") + juce::String::repeatedString ("n", 36);
    ASSERT_EQ (forty.length(), 40);

    // The trailing escape character makes the name forty-one characters. Sanitising leaves exactly
    // the forty-character name, with none of it cut off.
    const auto saved = save (args (forty + "\x1b", object ({ { "mix", 0.75 } })));
    EXPECT_TRUE (holdsPreset (saved, forty));

    // Deleting by the stored form finds it, so the name survives a save and delete round trip.
    const auto deleted = remove (args (forty));
    EXPECT_FALSE (holdsPreset (deleted, forty));
}

//==============================================================================
TEST_F (PresetMidiFunctions, ApplySetsTheGivenValueAndEveryOtherPresetParameterToItsDefault)
{
    // Each learnable parameter is moved to the top of its range, in its own units, so the apply
    // has values to reset.
    for (const auto* id : velmora::midiLearnIds)
        setParameter (*processor, id, processor->apvts.getParameter (id)->getNormalisableRange().end);

    // latence is not a preset parameter. It is set here to show the apply leaves it alone.
    setParameter (*processor, "latence", 1.0f);
    // Only velmora is given. Every other preset parameter must fall back to its default.
    apply (args (object ({ { "velmora", 0.8 } })));

    EXPECT_FLOAT_EQ (rawValue (*processor, "velmora"), 0.8f);

    for (const auto& d : presetDefaults)
        if (juce::String (d.id) != "velmora")
            EXPECT_FLOAT_EQ (rawValue (*processor, d.id), d.value) << d.id;

    // Compared exactly, since it should never have been touched.
    EXPECT_EQ (rawValue (*processor, "latence"), 1.0f);
}

TEST_F (PresetMidiFunctions, ApplyMakesOneGesturePerParameterInPresetOrder)
{
    // The listener is attached only around the apply, so the log holds only the apply's own
    // events.
    HostLog host;
    processor->addListener (&host);
    // latence and bypass are not preset parameters, and the expected log below holds no event for
    // them.
    apply (args (object ({ { "velmora", 0.8 }, { "latence", 1 }, { "bypass", 1 } })));
    processor->removeListener (&host);

    // Host indices: velmora 0, mix 1, pulsation 2, shimmer 3, lowcuthz 4, highcuthz 5,
    // lowcuton 6, highcuton 7; the preset order puts lowcuton before highcuthz.
    juce::StringArray expected;

    // Each preset parameter gets its own begin, set and end before the next begins, including the
    // seven given no value.
    for (int index : { 0, 1, 2, 3, 4, 6, 5, 7 })
        expected.addArray ({ "begin " + juce::String (index), "set " + juce::String (index), "end " + juce::String (index) });

    EXPECT_EQ (host.events, expected);
}

TEST_F (PresetMidiFunctions, ApplyIsOneUndoableStepNamedPreset)
{
    struct Start { const char* id; float value; };
    // Every value differs from its default (for example lowcuthz 200 against 130, both switches
    // on), so a reset shows in each parameter.
    const Start start[] { { "velmora", 0.25f }, { "mix", 0.4f }, { "pulsation", 0.6f }, { "shimmer", 0.7f },
                          { "lowcuthz", 200.0f }, { "lowcuton", 1.0f }, { "highcuthz", 9000.0f }, { "highcuton", 1.0f } };

    for (const auto& s : start)
        setParameter (*processor, s.id, s.value);

    // The tree takes parameter values on its own timer: wait until it holds them, then start
    // from an empty history.
    const auto treeHolds = [this] (const auto& rows)
    {
        return std::all_of (std::begin (rows), std::end (rows), [this] (const auto& r)
                            { return std::abs (treeValue (r.id) - rawValue (*processor, r.id)) < 1e-6f; });
    };

    // Waits for the tree to catch up, then clears the history so the apply is the only step that
    // can be undone.
    ASSERT_TRUE (pumpUntil ([&] { return treeHolds (start); }));
    processor->undoManager.clearUndoHistory();

    // Three values given and five parameters reset, all in one apply.
    apply (args (object ({ { "velmora", 0.9 }, { "lowcuthz", 50.0 }, { "highcuton", 0.0 } })));

    // Waits until the tree holds the applied values and an undo step exists.
    ASSERT_TRUE (pumpUntil ([&] { return treeHolds (start) && processor->undoManager.canUndo(); }));
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Preset");
    EXPECT_FLOAT_EQ (rawValue (*processor, "velmora"), 0.9f);

    // One undo empties the history, so all eight changes were recorded as one transaction.
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_FALSE (processor->undoManager.canUndo());

    // Compared with a tolerance of 1e-4, since the values come back through the state tree instead
    // of being set directly.
    const auto backAtStart = [&]
    {
        return std::all_of (std::begin (start), std::end (start), [this] (const Start& s)
                            { return std::abs (rawValue (*processor, s.id) - s.value) < 1e-4f; });
    };

    // The restored values reach the parameters over time, so this is waited for, like the tree
    // above.
    EXPECT_TRUE (pumpUntil (backAtStart));

    for (const auto& s : start)
        EXPECT_NEAR (rawValue (*processor, s.id), s.value, 1e-4f) << s.id;
}

TEST_F (PresetMidiFunctions, ApplyClampsCoercesAndSkipsValuesThatAreNoFiniteNumber)
{
    // expected is in the parameter's own units. The cases show lowcuthz running from 20 to 400 and
    // mix from 0 to 1.
    struct Case { const char* id; juce::var given; float expected; };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // Each case is traced in its own units. For example, 5000 clamps to 400, and "abc" reads as 0,
    // which clamps to 20.
    const Case cases[] {
        { "lowcuthz", 5000.0, 400.0f },             // clamped to the top of the range
        { "lowcuthz", -3.0, 20.0f },
        { "lowcuthz", 1.0e300, 400.0f },            // beyond float's range, still a number
        { "lowcuthz", "250", 250.0f },              // text holding a number
        { "lowcuthz", " 2.5e2 ", 250.0f },
        // Text converts to the number it begins with, and to 0 when it begins with none.
        { "mix", "0.5abc", 0.5f },
        { "mix", "  +.75 and more", 0.75f },
        { "mix", "abc", 0.0f },
        { "mix", "", 0.0f },
        { "mix", "--1", 0.0f },
        { "mix", "0x1", 0.0f },
        { "mix", "1e", 1.0f },
        { "mix", "1e-99999999999", 0.0f },          // an exponent beyond int's range, read for what it is
        { "lowcuthz", "250Hz", 250.0f },
        { "lowcuthz", "abc", 20.0f },               // 0, clamped to the bottom of the range
        { "lowcuthz", "-12abc", 20.0f },
        { "lowcuton", "1 (on)", 1.0f },
        { "lowcuton", 1, 1.0f },
        { "lowcuton", 0.6, 1.0f },                  // a switch snaps to on or off
        { "lowcuton", 0.4, 0.0f },
        { "lowcuton", true, 1.0f },
        { "mix", juce::var(), 0.0f },               // a JSON null converts to 0
        { "mix", object ({ { "x", 1 } }), 0.0f },   // so does an object
        { "mix", 0.25, 0.25f },
        // No finite number: the parameter's default, as if the key were missing.
        { "mix", nan, 1.0f },
        { "mix", inf, 1.0f },
        { "mix", -inf, 1.0f },
        { "mix", "nan", 1.0f },
        { "mix", "NaN", 1.0f },
        { "mix", "inf", 1.0f },
        { "mix", "-Infinity", 1.0f },
        { "mix", "1e999", 1.0f },
        { "mix", "1e99999999999", 1.0f },
        { "mix", "0e400", 1.0f },                   // the framework reads an exponent out of range first
        { "mix", "-nan and text", 1.0f },
        { "lowcuthz", "nan", 130.0f },
        { "highcuthz", "inf", 6500.0f },
    };

    // Each case starts again from the same values, so cases do not carry into each other.
    for (const auto& c : cases)
    {
        // Start from values that neither the default nor most expected values share.
        auto* parameter = processor->apvts.getParameter (c.id);
        // 0.37 is normalised for the parameter under test. mix is then set to 0.33 in its own
        // units, away from its default of 1, so the default-fallback cases cannot pass by leaving
        // mix as it was.
        parameter->setValueNotifyingHost (0.37f);
        setParameter (*processor, "mix", 0.33f);

        HostLog host;
        processor->addListener (&host);
        // Only c.id is given, so every other preset parameter, mix included, is reset to its
        // default in the same apply.
        apply (args (object ({ { c.id, c.given } })));
        processor->removeListener (&host);

        // The tolerance covers float storage and the mapping through the normalised range.
        EXPECT_NEAR (rawValue (*processor, c.id), c.expected, 1e-3f) << c.id << " " << c.given.toString();

        // Every value the host saw, for all eight parameters and not only c.id, must be finite and
        // within 0 to 1.
        for (auto v : host.values)
            EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << c.given.toString();
    }
}

TEST_F (PresetMidiFunctions, ApplyWithoutAValuesObjectChangesNothing)
{
    // A value away from mix's default of 1, so any reset would show.
    setParameter (*processor, "mix", 0.3f);

    // None of these is an object: no argument, a number, text, an array and a null.
    for (const auto& call : { args(), args (0.5), args ("velmora"),
                              args (juce::var (juce::Array<juce::var> { 0.8 })), args (juce::var()) })
    {
        HostLog host;
        processor->addListener (&host);
        apply (call);
        processor->removeListener (&host);

        // Not one gesture or change reaches the host; an unchanged mix alone would not show that.
        EXPECT_TRUE (host.events.isEmpty()) << call.size();
        EXPECT_FLOAT_EQ (rawValue (*processor, "mix"), 0.3f);
    }
}

TEST_F (PresetMidiFunctions, AppliedPresetNeverPutsANonFiniteValueIntoTheSavedState)
{
    // Text values are saved as given. On applying, "nan" and "inf" fall back to the defaults, and
    // "abc" reads as 0, which clamps to 20.
    save (args ("Broken", object ({ { "velmora", "nan" }, { "mix", "inf" }, { "lowcuthz", "abc" } })));
    // The preset is applied as read back from the file, as the page would pass it.
    apply (args (velmora::readUserPresets()["Broken"]));

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);
    // Null means the blob is not XML, so the test stops here instead of walking a null element.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);

    // Every PARAM element's value attribute must parse as a finite number.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << param->getStringAttribute ("id");

    // velmora's "nan" became its default of 0.5.
    EXPECT_FLOAT_EQ (rawValue (*processor, "velmora"), 0.5f);
    EXPECT_FLOAT_EQ (rawValue (*processor, "lowcuthz"), 20.0f);
}

//==============================================================================
TEST_F (PresetMidiFunctions, MidiStateOfAFreshInstance)
{
    // A fresh instance has nothing armed, all eight ids unbound, and devices off.
    const auto state = midiState();
    EXPECT_EQ (propertyNames (state), (Names { "learning", "map", "devices" }));
    EXPECT_EQ (state["learning"], juce::var (""));
    // The map follows the preset order, lowcuton before highcuthz, not the host order.
    EXPECT_EQ (propertyNames (state["map"]), (Names { "velmora", "mix", "pulsation", "shimmer",
                                                           "lowcuthz", "lowcuton", "highcuthz", "highcuton" }));

    for (const auto& property : state["map"].getDynamicObject()->getProperties())
    {
        // The -1 must be an int var, not a double or text.
        EXPECT_TRUE (property.value.isInt()) << property.name.toString();
        EXPECT_EQ ((int) property.value, -1) << property.name.toString();
    }

    // devices is a bool var, not 0 or "false".
    EXPECT_TRUE (state["devices"].isBool());
    EXPECT_FALSE ((bool) state["devices"]);
}

TEST_F (PresetMidiFunctions, LearnArmsALearnableIdAndAnythingElseCancels)
{
    // The cases chain: each expects the armed id left after its own call.
    struct Case { Arguments args; const char* learning; };

    const Case cases[] {
        { args ("mix"), "mix" },
        { args (""), "" },
        { args ("shimmer"), "shimmer" },
        { args ("highcuton"), "highcuton" },   // a newer arm replaces the older
        { args ("latence"), "" },              // not learnable
        { args ("velmora"), "velmora" },
        { args ("Mix"), "" },                  // exact comparison
        { args ("lowcuton"), "lowcuton" },
        { args(), "" },                             // a missing id counts as empty
        { args ("pulsation"), "pulsation" },
        { args ("constructor"), "" },
        { args ("mix"), "mix" },
        { args (1), "" },                      // a number is its text, "1"
    };

    for (const auto& c : cases)
    {
        learn (c.args);
        EXPECT_EQ (learning(), c.learning) << (c.args.isEmpty() ? "(none)" : c.args[0].toString());
    }
}

TEST_F (PresetMidiFunctions, ALearnCompletedByTheAudioThreadShowsInTheState)
{
    // The arm is completed by calling applyMidiCc directly on this thread, as the audio thread
    // would with an incoming controller.
    learn (args ("mix"));
    // CC 20 becomes mix's controller, and its value 127, the top of the range, moves mix to 1.0.
    processor->applyMidiCc (20, 127);

    const auto state = midiState();
    EXPECT_EQ (state["learning"], juce::var (""));
    EXPECT_EQ ((int) state["map"]["mix"], 20);
    // Only the armed parameter is bound; the others stay at -1.
    EXPECT_EQ ((int) state["map"]["velmora"], -1);
    EXPECT_FLOAT_EQ (rawValue (*processor, "mix"), 1.0f);
}

TEST_F (PresetMidiFunctions, ForgetUnbindsAndCancelsThatParametersLearn)
{
    // After these calls, shimmer is bound to CC 21, mix to CC 22, and shimmer is armed once more.
    learn (args ("shimmer"));
    processor->applyMidiCc (21, 0);
    learn (args ("mix"));
    processor->applyMidiCc (22, 0);
    learn (args ("shimmer"));
    ASSERT_EQ (learning(), "shimmer");

    // Forgetting shimmer both drops its CC 21 binding and cancels its pending arm.
    forget (args ("shimmer"));

    const auto state = midiState();
    EXPECT_EQ (state["learning"], juce::var (""));
    EXPECT_EQ ((int) state["map"]["shimmer"], -1);
    EXPECT_EQ ((int) state["map"]["mix"], 22);
    // The stored state keeps a midiCC_<id> property per parameter: "-1" after a forget, the CC
    // number after a learn.
    EXPECT_EQ (stateProperty ("midiCC_shimmer"), "-1");
    EXPECT_EQ (stateProperty ("midiCC_mix"), "22");

    // Forgetting another parameter leaves a pending learn alone.
    learn (args ("velmora"));
    // mix is unbound, but the arm belongs to velmora, so it stays.
    forget (args ("mix"));
    EXPECT_EQ (learning(), "velmora");
    EXPECT_EQ ((int) midiState()["map"]["mix"], -1);
}

TEST_F (PresetMidiFunctions, ForgetOfAnythingButALearnableIdDoesNothingAtAll)
{
    // mix is armed but was never bound, so no midiCC_mix property exists yet.
    learn (args ("mix"));

    // bypass is not learnable, "" and a missing argument name nothing, and "MIX" differs in case.
    for (const auto& call : { args ("bypass"), args (""), args(), args ("MIX") })
    {
        forget (call);
        EXPECT_EQ (learning(), "mix");
        // Still absent: a refused forget does not even write "-1".
        EXPECT_EQ (stateProperty ("midiCC_mix"), "(absent)");
    }
}

TEST_F (PresetMidiFunctions, DevicesSwitchOpensAndClosesTheInputsAndIsStored)
{
    // Two fake inputs are plugged, so the expected open count is 2.
    midiDevices->plug ("keys");
    midiDevices->plug ("pads");

    // true opens every plugged input.
    switchDevices (args (true));
    EXPECT_EQ (midiDevices->numOpen(), 2);
    EXPECT_TRUE ((bool) midiState()["devices"]);
    // The switch is stored in the state tree as the text "1" or "0".
    EXPECT_EQ (stateProperty ("midiDevices"), "1");

    switchDevices (args (false));
    EXPECT_EQ (midiDevices->numOpen(), 0);
    EXPECT_FALSE ((bool) midiState()["devices"]);
    EXPECT_EQ (stateProperty ("midiDevices"), "0");

    // Without an argument nothing happens; other types convert as juce::var does.
    switchDevices (args());
    // With no argument, the inputs stay closed and the stored "0" stays.
    EXPECT_EQ (midiDevices->numOpen(), 0);
    EXPECT_EQ (stateProperty ("midiDevices"), "0");

    // 1 converts to true and opens both inputs again; 0 converts to false and closes them.
    switchDevices (args (1));
    EXPECT_EQ (midiDevices->numOpen(), 2);
    switchDevices (args (0));
    EXPECT_EQ (midiDevices->numOpen(), 0);
}
