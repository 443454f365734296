// The page's native functions, called as the web view calls them, on an editor without a web
// view: registration order, one answer per call, and the general functions' answers.
#include "BridgeFixture.h"
#include "FakeOpener.h"

#include <Launcher.h>
#include <UserPresetsStore.h>

#include <limits>
#include <map>
#include <ostream>
#include <tuple>

using velmora::VelmoraProcessor;
using testsupport::Answer;
using testsupport::Bridge;
using testsupport::FakeOpener;
using testsupport::propertyNames;
using Names = std::vector<std::string>;

namespace
{
    // All nineteen names, in the order makeNativeFunctions registers them.
    const juce::StringArray functionNames {
        "velmoraInit", "velmoraClipboard", "velmoraAltGr",
        "velmoraSetPresetName", "velmoraSaveUserPreset", "velmoraDeleteUserPreset", "velmoraApplyPreset",
        "velmoraMidiLearn", "velmoraMidiForget", "velmoraMidiState", "velmoraMidiDevices",
        "velmoraLatency", "velmoraOpen", "velmoraAbout", "velmoraPeint",
        "velmoraUpdateState", "velmoraUpdateEnable", "velmoraUpdateCheck", "velmoraUpdateDismiss"
    };

    // The host order of the parameters.
    const Names parameterIds {
        "velmora", "mix", "pulsation", "shimmer", "lowcuthz", "highcuthz",
        "lowcuton", "highcuton", "latence", "fondu", "depart", "bypass"
    };
}

//==============================================================================
TEST_F (Bridge, RegistersTheNineteenFunctionsInTheirOrder)
{
    juce::StringArray names;

    // The name of each registered function, collected in registration order.
    for (const auto& f : editor->makeNativeFunctions())
        names.add (f.name.toString());

    EXPECT_EQ (names, functionNames);
}

TEST_F (Bridge, EveryFunctionAnswersExactlyOnceBeforeItReturns)
{
    // Records any launch attempted while startsOf runs its function.
    FakeOpener opener;

    // Six argument lists, from none to five mixed values: a null, nonsense text, a number beyond
    // float's range, a NaN, an array, an object and three hundred nines.
    const std::vector<juce::Array<juce::var>> argumentSets {
        {},
        { juce::var() },
        { "nonsense" },
        { 1.0e300, "true", juce::var (new juce::DynamicObject()) },
        { std::numeric_limits<double>::quiet_NaN(), juce::var (juce::Array<juce::var> { 1, 2 }) },
        { juce::String::repeatedString ("9", 300), -1, false, "x", 4 },
    };

    // Runs every call and returns the launches that were attempted during it.
    const auto starts = opener.startsOf ([&]
    {
        for (const auto& name : functionNames)
        {
            for (size_t i = 0; i < argumentSets.size(); ++i)
            {
                const auto answer = callNamed (name, argumentSets[i]);
                // Nineteen functions times six argument sets gives 114 calls, each of which must
                // answer once.
                EXPECT_EQ (answer.count, 1) << name << " with argument set " << i;
            }
        }
    });

    // None of the arguments names a destination.
    EXPECT_TRUE (starts.empty());
}

//==============================================================================
TEST (AnsweredOnce, TurnsEveryOutcomeOfAHandlerIntoOneAnswer)
{
    // Receives a completion that one handler copies out, to be called after that handler's call
    // has returned.
    velmora::NativeFunctionCompletion kept;

    // Six handler behaviours: one answer, two answers, none, a throw, an answer then a throw, and
    // a completion kept for later.
    const std::vector<std::pair<const char*, velmora::NativeFunction>> handlers {
        { "answers once",      [] (const juce::Array<juce::var>&, velmora::NativeFunctionCompletion done) { done (7); } },
        { "answers twice",     [] (const juce::Array<juce::var>&, velmora::NativeFunctionCompletion done) { done (7); done (8); } },
        { "never answers",     [] (const juce::Array<juce::var>&, velmora::NativeFunctionCompletion) {} },
        { "throws",            [] (const juce::Array<juce::var>&, velmora::NativeFunctionCompletion) { throw std::runtime_error ("x"); } },
        { "answers, throws",   [] (const juce::Array<juce::var>&, velmora::NativeFunctionCompletion done) { done (7); throw 1; } },
        { "keeps it for later", [&kept] (const juce::Array<juce::var>&, velmora::NativeFunctionCompletion done) { kept = done; } },
    };

    // The first answer counts and later ones are dropped. Handlers that never answer, or that
    // throw before answering, yield a void var.
    const std::map<juce::String, juce::var> expected {
        { "answers once", 7 }, { "answers twice", 7 }, { "answers, throws", 7 },
        { "never answers", {} }, { "throws", {} }, { "keeps it for later", {} },
    };

    for (const auto& [what, handler] : handlers)
    {
        Answer answer;
        // No exception escapes the wrapper, whether a std::runtime_error or a thrown int.
        EXPECT_NO_THROW (answer = testsupport::call (velmora::answeredOnce (handler)));
        EXPECT_EQ (answer.count, 1) << what;
        EXPECT_TRUE (answer.result == expected.at (what)) << what;
    }

    // A completion used after the call has returned finds it answered already.
    ASSERT_TRUE (kept != nullptr);
    // Called after its call was answered with a void var, the kept completion must not throw.
    EXPECT_NO_THROW (kept (9));
}

//==============================================================================
TEST_F (Bridge, InitAnswersItsSixKeysInOrderOnAFreshInstance)
{
    const auto answer = callNamed ("velmoraInit");
    ASSERT_EQ (answer.count, 1);

    const auto& init = answer.result;
    // Six keys, in this order.
    EXPECT_EQ (propertyNames (init), (Names { "presetName", "version", "factory", "indices", "user", "standalone" }));

    EXPECT_EQ (init["presetName"], juce::var ("Init"));
    EXPECT_EQ (init["version"], juce::var ("1.1.0"));

    EXPECT_EQ (propertyNames (init["factory"]),
               (Names { "Init", "Pad", "Wings", "Halo", "Breathing", "Octave", "Distant", "Trace" }));
    // Same keys, same order and same values as the processor's factory presets, compared as
    // single-line JSON.
    EXPECT_EQ (juce::JSON::toString (init["factory"], true), juce::JSON::toString (VelmoraProcessor::makeFactoryPresets(), true));

    EXPECT_EQ (propertyNames (init["indices"]), parameterIds);

    // Each index is an int equal to its position in the host order, for example lowcuton 6 and
    // bypass 11.
    for (size_t index = 0; index < parameterIds.size(); ++index)
    {
        const auto& value = init["indices"][juce::Identifier (parameterIds[index])];
        EXPECT_TRUE (value.isInt()) << parameterIds[index];
        EXPECT_EQ (static_cast<int> (value), (int) index) << parameterIds[index];
    }

    // user is an object even with no presets file, never a void var.
    ASSERT_NE (init["user"].getDynamicObject(), nullptr);
    EXPECT_TRUE (propertyNames (init["user"]).empty());
    EXPECT_TRUE (init["standalone"].isBool());
    EXPECT_FALSE (static_cast<bool> (init["standalone"]));

    // Nothing was created in the user's folders.
    EXPECT_FALSE (home.getChildFile (".config").exists());
}

TEST_F (Bridge, InitMarksThePageStartedAndAnswersAFreshObjectEachTime)
{
    // The spectrum tap stays off until the page's first Init.
    EXPECT_FALSE (processor->spectrumTap.active.load());

    const auto first = callNamed ("velmoraInit");
    // The first Init turns the tap on.
    EXPECT_TRUE (processor->spectrumTap.active.load());

    processor->setPresetName ("Halo");
    const auto second = callNamed ("velmoraInit");

    ASSERT_EQ (second.count, 1);
    // Each call builds its own object, so a change made to one answer never shows in another.
    EXPECT_NE (first.result.getDynamicObject(), second.result.getDynamicObject());
    EXPECT_EQ (first.result["presetName"], juce::var ("Init"));
    // Each Init reports the processor's name at the moment of the call.
    EXPECT_EQ (second.result["presetName"], juce::var ("Halo"));
    EXPECT_EQ (propertyNames (second.result), propertyNames (first.result));
}

TEST_F (Bridge, InitReadsTheUserPresetsOnFileAtEveryCall)
{
    EXPECT_TRUE (propertyNames (callNamed ("velmoraInit").result["user"]).empty());

    const auto presets = juce::JSON::parse (R"({ "Mine": { "velmora": 0.25, "lowcuton": 1 }, "Zeta": { "mix": 0.5 } })");
    // Written through the store, then read by Init, with no Init in between to see the write.
    velmora::writeUserPresets (presets);

    const auto user = callNamed ("velmoraInit").result["user"];
    EXPECT_EQ (propertyNames (user), (Names { "Mine", "Zeta" }));
    // Same keys, order and values as written.
    EXPECT_EQ (juce::JSON::toString (user, true), juce::JSON::toString (presets, true));

    // Once the file is deleted, Init finds no presets, so nothing read earlier is kept.
    ASSERT_TRUE (velmora::getUserPresetsFile().deleteFile());
    EXPECT_TRUE (propertyNames (callNamed ("velmoraInit").result["user"]).empty());
}

TEST_F (Bridge, InitRefusesAPresetsFileOfVeryManyTinyKeysAndKeepsItsBytes)
{
    // About 3 MB, well under the size limit; read as it stands, each key would be a search
    // through all those before it, and the editor would open onto a host frozen for a minute.
    std::string text = "{";

    // Produces "k0":0,"k1":0 and so on up to "k299999":0, all inside one object.
    for (int i = 0; i < 300000; ++i)
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string (i) + "\":0";

    text += "}";
    const auto file = velmora::getUserPresetsFile();
    testsupport::writeFile (file, text);

    // The file is refused, and the page gets no user presets.
    EXPECT_TRUE (propertyNames (callNamed ("velmoraInit").result["user"]).empty());
    // The refused file keeps its exact bytes, and a .bak sibling holds the same bytes.
    EXPECT_EQ (testsupport::contentsOf (file), text);
    EXPECT_EQ (testsupport::contentsOf (file.getSiblingFile ("UserPresets.json.bak")), text);
}

TEST_F (Bridge, InitSaysStandaloneOnlyInTheStandaloneWrapper)
{
    // Of the three wrappers tested, only the standalone one gives standalone true.
    const std::vector<std::pair<juce::AudioProcessor::WrapperType, bool>> cases {
        { juce::AudioProcessor::wrapperType_VST3, false },
        { juce::AudioProcessor::wrapperType_AAX, false },
        { juce::AudioProcessor::wrapperType_Standalone, true },
    };

    for (const auto& [wrapper, standalone] : cases)
    {
        // A new editor is made for each wrapper before Init is called.
        makeEditor (wrapper);
        EXPECT_EQ (callNamed ("velmoraInit").result["standalone"], juce::var (standalone))
            << juce::AudioProcessor::getWrapperTypeDescription (wrapper);
    }
}

//==============================================================================
TEST_F (Bridge, LatencyReportsBothModesForTheRateInUse)
{
    // hostRate: the rate the host names after the preparation (0: the prepared one), as a host
    // does when it changes its rate and has not prepared again yet.
    struct Case { const char* what; double prepareAt; double hostRate; bool shortMode; double sampleRate; int normal, shortLatency, current; };

    // At 48 kHz, Normal is 14336 samples and Short 8192. 64 kHz gives the same figures. At 96 kHz
    // both double, to 28672 and 16384. An unprepared instance reports 48000. A host rate named
    // after preparation changes neither the rate reported nor the latency.
    const Case cases[] {
        { "never prepared",               0.0,     0.0,     false, 48000.0, 14336, 8192,  14336 },
        { "at 64 kHz",                    64000.0, 0.0,     false, 64000.0, 14336, 8192,  14336 },
        { "at 96 kHz",                    96000.0, 0.0,     false, 96000.0, 28672, 16384, 28672 },
        { "Short mode",                   48000.0, 0.0,     true,  48000.0, 14336, 8192,  8192 },
        { "Short mode at 96 kHz",         96000.0, 0.0,     true,  96000.0, 28672, 16384, 16384 },
        { "prepared at 96 kHz, host 44.1", 96000.0, 44100.0, false, 96000.0, 28672, 16384, 28672 },
        { "prepared at 48 kHz, host 96",   48000.0, 96000.0, true,  48000.0, 14336, 8192,  8192 },
    };

    for (const auto& c : cases)
    {
        makeEditor();

        // latence at 1, normalised, selects Short mode.
        if (c.shortMode)
            processor->apvts.getParameter ("latence")->setValueNotifyingHost (1.0f);

        if (c.prepareAt > 0.0)
            prepare (c.prepareAt, 512);

        // Only names a new rate, without preparing again.
        if (c.hostRate > 0.0)
            processor->setRateAndBufferSizeDetails (c.hostRate, 512);

        const auto latency = callNamed ("velmoraLatency").result;

        EXPECT_EQ (propertyNames (latency), (Names { "normal", "short", "current", "sampleRate" })) << c.what;
        EXPECT_EQ (latency["normal"], juce::var (c.normal)) << c.what;
        EXPECT_EQ (latency["short"], juce::var (c.shortLatency)) << c.what;
        // sampleRate must be a double var even when it is a whole number.
        EXPECT_TRUE (latency["sampleRate"].isDouble()) << c.what;
        EXPECT_EQ (static_cast<double> (latency["sampleRate"]), c.sampleRate) << c.what;

        // The latency of the mode in use, as the host was told it.
        EXPECT_EQ (latency["current"], juce::var (processor->getLatencySamples())) << c.what;
        // current is the figure of the mode in use: Normal unless latence selected Short.
        EXPECT_EQ (latency["current"], juce::var (c.current)) << c.what;
    }
}

//==============================================================================
TEST_F (Bridge, AboutNamesTheFormatHostAndSystem)
{
    struct Case { juce::AudioProcessor::WrapperType wrapper; const char* format; const char* host; };

    // host is "Unknown" for the plugin wrappers under test and "Standalone" for the standalone
    // one.
    const Case cases[] {
        { juce::AudioProcessor::wrapperType_VST3,       "VST3",       "Unknown" },
        { juce::AudioProcessor::wrapperType_AAX,        "AAX",        "Unknown" },
        { juce::AudioProcessor::wrapperType_Standalone, "Standalone", "Standalone" },
    };

    for (const auto& c : cases)
    {
        makeEditor (c.wrapper);
        const auto about = callNamed ("velmoraAbout").result;

        EXPECT_EQ (propertyNames (about), (Names { "version", "format", "host", "os", "sampleRate", "blockSize", "latency" }));
        EXPECT_EQ (about["version"], juce::var ("1.1.0"));
        EXPECT_EQ (about["format"], juce::var (c.format));
        EXPECT_EQ (about["host"], juce::var (c.host)) << c.format;
        EXPECT_EQ (about["os"], juce::var ("Linux"));
    }
}

TEST_F (Bridge, AboutReportsThePreparationAndTheLatencyTheHostSees)
{
    // Before any preparation, sampleRate and blockSize are 0, yet latency already gives 14336, the
    // 48 kHz Normal figure.
    const auto before = callNamed ("velmoraAbout").result;
    EXPECT_EQ (static_cast<double> (before["sampleRate"]), 0.0);
    EXPECT_EQ (before["blockSize"], juce::var (0));
    EXPECT_EQ (before["latency"], juce::var (14336));

    // At 96 kHz the latency doubles to 28672, and blockSize is the prepared 256.
    prepare (96000.0, 256);
    const auto after = callNamed ("velmoraAbout").result;

    EXPECT_TRUE (after["sampleRate"].isDouble());
    EXPECT_EQ (static_cast<double> (after["sampleRate"]), 96000.0);
    EXPECT_TRUE (after["blockSize"].isInt());
    EXPECT_EQ (after["blockSize"], juce::var (256));
    EXPECT_EQ (after["latency"], juce::var (28672));
}

//==============================================================================
TEST_F (Bridge, ClipboardAndPeintAnswerWithoutADisplay)
{
    // Without a display, the clipboard answers with an empty string, still a string var.
    const auto clipboard = callNamed ("velmoraClipboard");
    EXPECT_EQ (clipboard.count, 1);
    EXPECT_TRUE (clipboard.result.isString());
    EXPECT_EQ (clipboard.result, juce::var (juce::String()));

    // The state is kept as XML so the calls below can be shown to change nothing in it.
    const auto state = processor->apvts.copyState().toXmlString();

    // With no arguments, two numbers, or text, Peint answers with a void var.
    for (const auto& arguments : { juce::Array<juce::var> {}, juce::Array<juce::var> { 800, 600 }, juce::Array<juce::var> { "x" } })
    {
        const auto peint = callNamed ("velmoraPeint", arguments);
        EXPECT_EQ (peint.count, 1);
        EXPECT_TRUE (peint.result.isVoid());
    }

    EXPECT_EQ (processor->apvts.copyState().toXmlString(), state);
}

//==============================================================================
TEST_F (Bridge, StateQueriesOfAFreshInstanceShowNothingLearnedAndNoUpdateResult)
{
    // The MIDI query answers as on a fresh instance: nothing armed, every id at -1, devices off.
    const auto midi = callNamed ("velmoraMidiState").result;
    EXPECT_EQ (propertyNames (midi), (Names { "learning", "map", "devices" }));
    EXPECT_EQ (midi["learning"], juce::var (juce::String()));
    EXPECT_EQ (propertyNames (midi["map"]), (Names { "velmora", "mix", "pulsation", "shimmer", "lowcuthz", "lowcuton", "highcuthz", "highcuton" }));

    for (const auto& id : propertyNames (midi["map"]))
        EXPECT_EQ (midi["map"][juce::Identifier (id.c_str())], juce::var (-1)) << id;

    EXPECT_EQ (midi["devices"], juce::var (false));

    // The update state answers twelve keys in this order. On a fresh instance nothing is done,
    // nothing is available, and latest is empty.
    const auto update = callNamed ("velmoraUpdateState").result;
    EXPECT_EQ (propertyNames (update), (Names { "enabled", "checking", "done", "ok", "available", "latest",
                                                    "date", "notes", "error", "checkedAt", "dismissed",
                                                    "switchSaved" }));
    EXPECT_EQ (update["done"], juce::var (false));
    EXPECT_EQ (update["available"], juce::var (false));
    EXPECT_EQ (update["latest"], juce::var (juce::String()));
}

//==============================================================================
namespace
{
    // What a call leaves behind, for comparing two calls made from the same start.
    struct Outcome
    {
        // The answer is JSON text, and the file and state are compared as whole text. armed is the
        // learn slot and launches the count of launches during the call.
        juce::String answer, presetsFile, presetName, savedState, dismissed;
        int armed = -1;
        size_t launches = 0;

        // std::tie makes a tuple of references, so operator== compares all seven fields in one
        // expression.
        auto tied() const { return std::tie (answer, presetsFile, presetName, savedState, dismissed, armed, launches); }
        bool operator== (const Outcome& other) const { return tied() == other.tied(); }
    };

    // Prints every field except the presets file and saved state text.
    std::ostream& operator<< (std::ostream& out, const Outcome& o)
    {
        return out << "answer " << o.answer << ", file " << o.presetsFile << ", name " << o.presetName
                   << ", dismissed " << o.dismissed << ", armed " << o.armed << ", launches " << o.launches;
    }
}

TEST_F (Bridge, AnArgumentThatIsNoTextIsRefusedAsIfItWereMissing)
{
    // Counts any launch that velmoraOpen attempts with the refused value.
    FakeOpener opener;

    // The var below takes over the object and keeps it alive by reference counting.
    auto* values = new juce::DynamicObject();
    values->setProperty ("mix", 0.25);
    const juce::var presetValues (values);

    // Four kinds of var that are not text: an object, an array, a function and binary data, the
    // last three all built from "Pad".
    const juce::var notText[] {
        juce::var (new juce::DynamicObject()),
        juce::var (juce::Array<juce::var> { "Pad" }),
        juce::var (juce::var::NativeFunction ([] (const juce::var::NativeFunctionArgs&) { return juce::var ("Pad"); })),
        juce::var (juce::MemoryBlock ("Pad", 3)),
    };

    // Each function that takes text, with that text first and what follows it.
    const std::vector<std::pair<juce::String, juce::Array<juce::var>>> textFunctions {
        { "velmoraSetPresetName", {} },
        { "velmoraSaveUserPreset", { presetValues } },
        { "velmoraDeleteUserPreset", {} },
        { "velmoraMidiLearn", {} },
        { "velmoraMidiForget", {} },
        { "velmoraOpen", {} },
        { "velmoraUpdateDismiss", {} },
    };

    // Every call starts from the same instance, file and checker: a preset on file, a named
    // state, a learn waiting and a version dismissed.
    const auto outcomeOf = [&] (const juce::String& name, const juce::Array<juce::var>& arguments)
    {
        // Every call starts from the same state: only "Kept" on file, the name "Before", slot 2
        // armed and version 0.9.0 dismissed.
        velmora::getUserPresetsFile().deleteFile();
        callNamed ("velmoraSaveUserPreset", juce::Array<juce::var> { juce::var ("Kept"), presetValues });
        processor->setPresetName ("Before");
        processor->midiLearnArmed.store (2);
        callNamed ("velmoraUpdateDismiss", juce::Array<juce::var> { juce::var ("0.9.0") });

        Outcome o;
        // Launches are counted only during the call under test, not during the setup above.
        const auto launches = opener.startsOf ([&] { o.answer = juce::JSON::toString (callNamed (name, arguments).result, true); });
        o.launches = launches.size();
        o.presetsFile = velmora::getUserPresetsFile().loadFileAsString();
        o.presetName = processor->getPresetName();
        o.savedState = processor->apvts.copyState().toXmlString();
        // Read through the update-state function, the same way the page sees it.
        o.dismissed = callNamed ("velmoraUpdateState").result["dismissed"].toString();
        o.armed = processor->midiLearnArmed.load();
        return o;
    };

    // The expected outcome comes from calling with the text left out. Each non-text value must
    // then lead to the same outcome.
    for (const auto& [name, following] : textFunctions)
    {
        // Missing: left out when nothing follows it, else a null in its place.
        juce::Array<juce::var> missing;

        // When arguments follow the text, a null holds its place, so save still finds its values
        // second.
        if (! following.isEmpty())
            missing.add (juce::var());

        missing.addArray (following);
        const auto expected = outcomeOf (name, missing);

        for (const auto& value : notText)
        {
            juce::Array<juce::var> arguments { value };
            arguments.addArray (following);
            const auto outcome = outcomeOf (name, arguments);

            EXPECT_EQ (outcome, expected) << name << " with " << (value.isObject() ? "an object" : value.isArray() ? "an array"
                                                                  : value.isMethod() ? "a function" : "binary data");
            // velmoraSetPresetName must refuse non-text, so the name stays "Before".
            EXPECT_EQ (outcome.presetName, "Before") << name;
            // No text derived from the refused value may reach the file, whether as a key or a
            // value.
            EXPECT_FALSE (outcome.presetsFile.contains ("Object") || outcome.presetsFile.contains ("[Array]")
                          || outcome.presetsFile.contains ("Pad")) << name;
        }
    }

    callNamed ("velmoraUpdateDismiss");
}
