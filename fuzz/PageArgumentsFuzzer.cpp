// The page's calls to the native functions, with arguments of any shape: the input is JSON text
// of an array of calls, each an array of the function's name (or its number) and its arguments.
// Every function the page can call is reached, but those that reach outside the process (the
// desktop's opener, the clipboard, the network check). The calls are read by a reader of our own,
// not the product's screen, and the presets the calls save and delete, in the answers and on
// file, are held against a model: a list of names, each sanitised as promised, with the values
// the page gave.
#include "Checks.h"
#include "Harness.h"
#include "OwnDecoding.h"
#include "PresetNameModel.h"
#include "ReferenceJson.h"
#include "SameJson.h"

#include <ScriptBridge.h>
#include <SettingsStore.h>
#include <TextScreen.h>
#include <UserPresetsStore.h>
#include <VelmoraEditor.h>
#include <VelmoraProcessor.h>

#include <map>

using namespace velmorafuzz;

namespace
{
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
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    startFuzzing();
    instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = decodeBytes (data, size).text;

    if (! text.has_value())
        return 0;

    const ReferenceJson reading (*text);

    if (! reading.valid || reading.deepest > 16 || ! reading.value.isArray())
        return 0;

    const auto* calls = &reading.value;

    auto& made = instance();
    auto& processor = *made.processor;

    // Every input starts from the same instance and an empty user folder.
    velmora::getAppDataFolder().deleteRecursively();
    processor.setStateInformation (made.initialState.getData(), (int) made.initialState.getSize());

    int callsMade = 0;

    // The presets the calls leave on file, as far as the model can tell (it gives up on values
    // the store may not write as given: non-finite numbers, deep nesting).
    juce::var presets (new juce::DynamicObject());
    bool modelled = true;

    for (const auto& call : *calls->getArray())
    {
        const auto* elements = call.getArray();

        if (elements == nullptr || elements->isEmpty() || ++callsMade > maximumCalls)
            continue;

        const auto* function = find (elements->getReference (0));

        if (function == nullptr)
            continue;

        juce::Array<juce::var> arguments (elements->begin() + 1, elements->size() - 1);
        int answers = 0;
        juce::var answer;

        function->handler (arguments, [&] (const juce::var& result)
        {
            ++answers;
            answer = result;
        });

        deliverPostedMessages();
        const auto name = function->name.toString();
        check (answers == 1, "answered-once", name + " answered " + juce::String (answers) + " times");

        if (name == "velmoraSaveUserPreset" || name == "velmoraDeleteUserPreset")
        {
            const auto given = arguments.isEmpty() ? juce::String() : arguments.getReference (0).toString();

            if (name == "velmoraDeleteUserPreset")
            {
                if (given.isNotEmpty())
                    presets.getDynamicObject()->removeProperty (given);
            }
            else if (const auto stored = expectedPresetName (given);
                     stored.isNotEmpty() && arguments.size() >= 2 && arguments.getReference (1).getDynamicObject() != nullptr)
            {
                modelled = modelled && holdsOnlyWritableValues (arguments.getReference (1), 30);
                presets.getDynamicObject()->setProperty (stored, arguments.getReference (1));
            }

            juce::String where;
            check (! modelled || sameJson (answer, presets, &where), "presets-as-the-calls-left-them",
                   name + ": " + where + " in " + shown (juce::JSON::toString (answer, true)));
        }

        // The answer travels to the page as JSON text, and reads there as it was meant (inside
        // an array, so that text or a number reads as a document too).
        const juce::var wrapped (juce::Array<juce::var> { answer });
        const auto text = juce::JSON::toString (wrapped, true, 15);
        const auto reread = velmora::parseJsonScreened (text, 64);
        juce::String where;
        check (reread.has_value() && sameJson (*reread, wrapped, &where), "answer-is-json",
               name + ": " + where + " in " + shown (text));
    }

    // Whatever the calls left, the product reads back as it wrote it.
    const auto state = stateOf (processor);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    check (stateOf (processor) == state, "state-after-calls-reads-back");

    // The presets file holds what the calls left, as our own reading of its bytes has it (no file
    // holds none).
    if (modelled)
    {
        juce::var onFile (new juce::DynamicObject());

        if (const auto presetsFile = velmora::getUserPresetsFile(); presetsFile.existsAsFile())
        {
            const auto bytes = bytesOf (presetsFile);
            const auto fileText = decodeBytes (bytes.getData(), bytes.getSize()).text;
            const ReferenceJson fileReading (fileText.value_or (juce::String()));
            onFile = fileText.has_value() && fileReading.valid ? fileReading.value : juce::var();
        }

        juce::String where;
        check (sameJson (onFile, presets, &where), "presets-file-as-the-calls-left-it", where);
    }

    if (velmora::getSettingsFile().existsAsFile())
        check (! velmora::Settings::load().fileUnusable, "settings-file-reads-back");

    return 0;
}
