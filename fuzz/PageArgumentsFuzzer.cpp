// The page's calls to the native functions, with arguments of any shape: the input is JSON text
// of an array of calls, each an array of the function's name (or its number) and its arguments.
// Every function the page can call is reached, but those that reach outside the process (the
// desktop's opener, the clipboard, the network check). The calls are read by a reader of our own,
// not the product's screen, and taken into a model of the functions (PageModel.h): what they
// answer, the preset name in the saved state, the presets and settings files as our own reading
// of their bytes has them, and no framework placeholder text anywhere the page did not send it.
#include "Checks.h"
#include "Harness.h"
#include "OwnDecoding.h"
#include "PageModel.h"
#include "PlaceholderTexts.h"
#include "ReferenceJson.h"
#include "SameJson.h"
#include "SavedPresetName.h"

#include <ScriptBridge.h>
#include <SettingsStore.h>
#include <UpdateChecker.h>
#include <UserPresetsStore.h>
#include <VelmoraEditor.h>
#include <VelmoraProcessor.h>

#include <chrono>
#include <thread>

using namespace velmorafuzz;

namespace
{
    // Nothing in the functions counts calls or depends on how many came before: each acts on
    // what the earlier ones left, and what they leave is bounded by the bytes of the input, not
    // by the number of calls. Eight keep an input quick.
    constexpr int maximumCalls = 8;

    const std::set<juce::String> leavesTheProcess { "velmoraOpen", "velmoraClipboard", "velmoraUpdateCheck" };

    struct Instance
    {
        Instance()
        {
            processor = std::make_unique<velmora::VelmoraProcessor> (std::make_unique<NoMidiDevices>());
            processor->setRateAndBufferSizeDetails (48000.0, 512);
            processor->prepareToPlay (48000.0, 512);
            editor = std::make_unique<velmora::VelmoraEditor> (*processor);

            for (auto& function : editor->makeNativeFunctions())
                if (leavesTheProcess.count (function.name.toString()) == 0)
                    functions.push_back (std::move (function));

            processor->getStateInformation (initialState);
        }

        std::unique_ptr<velmora::VelmoraProcessor> processor;
        std::unique_ptr<velmora::VelmoraEditor> editor;
        std::vector<velmora::NamedNativeFunction> functions;
        juce::MemoryBlock initialState;
    };

    Instance& instance()
    {
        static auto* made = new Instance();
        return *made;
    }

    const velmora::NamedNativeFunction* find (const juce::var& selector)
    {
        auto& functions = instance().functions;

        if (selector.isString())
        {
            for (auto& function : functions)
                if (function.name.toString() == selector.toString())
                    return &function;

            return nullptr;
        }

        if (selector.isInt() || selector.isInt64() || selector.isDouble())
        {
            const auto number = (double) selector;

            if (std::isfinite (number))
                return &functions[(size_t) std::fmod (std::abs (number), (double) functions.size())];
        }

        return nullptr;
    }

    juce::MemoryBlock stateOf (velmora::VelmoraProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    juce::var call (const velmora::NamedNativeFunction& function, const juce::Array<juce::var>& arguments, int& answers)
    {
        juce::var answer;
        answers = 0;

        function.handler (arguments, [&] (const juce::var& result)
        {
            ++answers;
            answer = result;
        });

        deliverPostedMessages();
        return answer;
    }

    /** A file as our own reading of its bytes has it: nothing when there is no file, a void var
        when its bytes are no JSON text. */
    std::optional<juce::var> fileAsRead (const juce::File& file)
    {
        if (! file.existsAsFile())
            return std::nullopt;

        const auto bytes = bytesOf (file);
        const auto text = decodeBytes (bytes.getData(), bytes.getSize()).text;

        if (! text.has_value())
            return juce::var();

        const ReferenceJson reading (*text);
        return reading.valid && ! reading.dropsAnything() ? reading.value : juce::var();
    }

    juce::String shownFile (const std::optional<juce::var>& file)
    {
        return file.has_value() ? shown (*file) : juce::String ("no file");
    }

    /** The members of expected, and only those, as the answer holds them, in expected's order. */
    juce::var membersOf (const juce::var& answer, const juce::var& expected)
    {
        auto* object = answer.getDynamicObject();

        if (object == nullptr || expected.getDynamicObject() == nullptr)
            return answer;

        auto* picked = new juce::DynamicObject();

        for (const auto& member : expected.getDynamicObject()->getProperties())
            if (object->hasProperty (member.name))
                picked->setProperty (member.name, object->getProperty (member.name));

        return juce::var (picked);
    }

    /** Pumps the message loop until the check that the first page start schedules has run, so
        that no check starts, or records its time in the settings file, during an input. */
    void letTheAutomaticCheckRun()
    {
        auto& made = instance();
        auto& checker = velmora::UpdateChecker::getInstance();
        checker.setEnabled (true);

        for (auto& function : made.functions)
            if (function.name.toString() == "velmoraInit")
                function.handler ({}, [] (const juce::var&) {});

        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes (2);

        while (! checker.getLastResult().done || checker.isChecking())
        {
            if (std::chrono::steady_clock::now() > giveUpAt)
            {
                std::fprintf (stderr, "page_arguments: the automatic update check never ended\n");
                std::abort();
            }

            deliverPostedMessages();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    instance();
    letTheAutomaticCheckRun();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Bytes that are no JSON text of an array, for our reader, hold no calls. Its limit of 200
    // levels lies far beyond the presets file's 32, past which every save is refused alike.
    const auto text = decodeBytes (data, size).text;

    if (! text.has_value())
        return 0;

    const ReferenceJson reading (*text);

    if (! reading.valid || ! reading.value.isArray())
        return 0;

    const auto& calls = *reading.value.getArray();
    const auto sent = placeholdersSent (reading.value);

    auto& made = instance();
    auto& processor = *made.processor;
    auto& checker = velmora::UpdateChecker::getInstance();

    // Every input starts from the same instance and checker and an empty user folder.
    processor.setStateInformation (made.initialState.getData(), (int) made.initialState.getSize());
    processor.midiLearnArmed.store (-1);
    checker.setEnabled (true);
    checker.setDismissedVersion ({});
    velmora::getAppDataFolder().deleteRecursively();

    PageModel model;
    int callsMade = 0;

    for (const auto& element : calls)
    {
        const auto* elements = element.getArray();

        if (elements == nullptr || elements->isEmpty() || ++callsMade > maximumCalls)
            continue;

        const auto* function = find (elements->getReference (0));

        if (function == nullptr)
            continue;

        const juce::Array<juce::var> arguments (elements->begin() + 1, elements->size() - 1);
        const auto name = function->name.toString();
        int answers = 0;
        const auto answer = call (*function, arguments, answers);
        model.call (name, arguments);

        check (answers == 1, "answered-once", name + " answered " + juce::String (answers) + " times");

        // The answer travels to the page as the bridge writes it, a member of the bridge's own
        // message (where a text or a number stands as well as an object), and must read there as
        // it was meant, by a reader that is not the product's.
        const auto answerText = juce::JSON::toString (answer, true);
        const ReferenceJson answerReading ("[" + answerText + "]");
        const auto* read = answerReading.value.getArray();
        juce::String where;
        check (answerReading.valid && ! answerReading.dropsAnything() && read != nullptr && read->size() == 1
                   && sameJson (read->getReference (0), answer, &where),
               "answer-is-json", name + ": " + (answerReading.valid ? where : juce::String ("not JSON")) + " in " + shown (answerText));

        const auto placeholder = placeholderIn (answerText, sent);
        check (placeholder.isEmpty(), "no-placeholder-text", name + " answered " + shown (answerText));

        if (name == "velmoraSaveUserPreset" || name == "velmoraDeleteUserPreset" || name == "velmoraInit")
        {
            const auto presets = name == "velmoraInit" ? answer.getProperty ("user", {}) : answer;
            where = {};
            check (sameJson (presets, model.presets, &where), "presets-as-the-calls-left-them",
                   name + ": " + where + " in " + shown (presets) + ", not " + shown (model.presets));
        }
        else if (PageModel::answersUpdateState (name))
        {
            const auto expected = model.updateStateMembers();
            const auto members = membersOf (answer, expected);
            where = {};
            check (sameJson (members, expected, &where), "update-state-as-the-calls-left-it",
                   name + ": " + where + " in " + shown (answer));
        }
        else if (name == "velmoraMidiState")
        {
            where = {};
            check (sameJson (answer, model.midiState(), &where), "midi-state-as-the-calls-left-it",
                   where + " in " + shown (answer));
        }
        else if (PageModel::answersNothing (name))
        {
            check (answer.isVoid(), "nothing-answered-where-nothing-is-due", name + " answered " + shown (answer));
        }

        // The name the host saves with the instance, as our own reading of the saved state has
        // it (and as the page is told at its start).
        const auto savedName = savedPresetName (stateOf (processor));
        const auto shownName = name == "velmoraInit" ? answer.getProperty ("presetName", {}).toString() : model.presetName;
        check (savedName == model.presetName && shownName == model.presetName, "preset-name-as-the-calls-left-it",
               name + ": saved " + (savedName.has_value() ? shown (*savedName) : juce::String ("none"))
                   + (name == "velmoraInit" ? ", shown " + shown (shownName) : juce::String()) + ", not " + shown (model.presetName));
    }

    // Whatever the calls left, a new instance's state restored and then this one, reads back as
    // it was written: a state the product would refuse at the host's next session shows here.
    const auto state = stateOf (processor);
    processor.setStateInformation (made.initialState.getData(), (int) made.initialState.getSize());
    processor.setStateInformation (state.getData(), (int) state.getSize());
    check (stateOf (processor) == state, "state-after-calls-reads-back");

    // The files hold what the calls left, as our own reading of their bytes has them (no
    // presets file holds none).
    const auto presetsOnFile = fileAsRead (velmora::getUserPresetsFile()).value_or (juce::var (new juce::DynamicObject()));
    juce::String where;
    check (sameJson (presetsOnFile, model.presets, &where), "presets-file-as-the-calls-left-it", where);

    const auto settingsOnFile = fileAsRead (velmora::getSettingsFile());
    const auto settingsExpected = model.settingsFile();
    where = {};
    check (settingsOnFile.has_value() == settingsExpected.has_value()
               && (! settingsOnFile.has_value() || sameJson (*settingsOnFile, *settingsExpected, &where)),
           "settings-file-as-the-calls-left-it", where + " in " + shownFile (settingsOnFile) + ", not " + shownFile (settingsExpected));

    // No placeholder text in anything the calls left: the state and every file written.
    auto found = placeholderIn (state.getData(), state.getSize(), sent);
    juce::String in = "the saved state";

    for (const auto& file : velmora::getAppDataFolder().findChildFiles (juce::File::findFiles, true))
    {
        if (found.isNotEmpty())
            break;

        const auto bytes = bytesOf (file);
        found = placeholderIn (bytes.getData(), bytes.getSize(), sent);
        in = file.getFileName();
    }

    check (found.isEmpty(), "no-placeholder-text-left", found + " in " + in);
    return 0;
}
