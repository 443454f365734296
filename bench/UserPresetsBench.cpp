// What the page's preset functions cost on the message thread when the user presets file is at
// its size limit, filled with the smallest presets the page saves: the read the page's start-up
// makes, and a save and a delete through the store's whole round (read, the check that the
// result reads back, the write; the answer is read anew only when nothing was written).
// Everything happens under a throw-away HOME, never in the real user's folder. As in
// JsonScreenBench, every name the reads meet is new to the process's pool of identifiers: the
// pool is emptied of unused names between iterations.
#include <TextScreen.h>
#include <UserPresetsStore.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr const char* presetValueIds[] { "velmora", "pulsation", "shimmer", "mix",
                                             "lowcuthz", "lowcuton", "highcuthz", "highcuton" };

    // The page's eight values, all of one digit.
    juce::var presetValues (int digit)
    {
        auto* values = new juce::DynamicObject();

        for (const auto* id : presetValueIds)
            values->setProperty (id, digit);

        return values;
    }

    // The shortest names, shortest first: one byte, then two (one character of two bytes, or
    // two ASCII characters), then three. None begins or ends with white space, so each is a
    // name as the page's names are stored.
    std::vector<juce::String> shortestNames (size_t count)
    {
        std::vector<juce::String> names;
        std::vector<juce::juce_wchar> ascii;

        for (juce::juce_wchar c = '!'; c <= '~'; ++c)
            ascii.push_back (c);

        const auto text = [] (std::initializer_list<juce::juce_wchar> characters)
        {
            juce::String name;

            for (auto c : characters)
                name += juce::String::charToString (c);

            return name;
        };

        for (auto a : ascii)
            names.push_back (text ({ a }));

        for (juce::juce_wchar c = 0xA1; c <= 0x7FF; ++c)
            names.push_back (text ({ c }));

        for (auto a : ascii)
            for (auto b : ascii)
                names.push_back (text ({ a, b }));

        for (auto a : ascii)
            for (auto b : ascii)
                for (auto c : ascii)
                    if (names.size() < count)
                        names.push_back (text ({ a, b, c }));

        names.resize (std::min (names.size(), count));
        return names;
    }

    // The names of a file filled to the limit, in an order of no sort, and the first name that
    // no longer fits.
    struct FullFileNames
    {
        std::vector<juce::String> kept;
        juce::String nextOne;
    };

    const FullFileNames& fullFileNames()
    {
        static const auto names = []
        {
            // The braces take 4 bytes, less the comma the last preset does without; a quote
            // or a backslash in a name is written escaped.
            const auto bytesOf = [] (const juce::String& name)
            {
                return velmora::smallestWrittenPresetBytes - 1 + name.getNumBytesAsUTF8()
                     + (size_t) (name.length() - name.removeCharacters ("\"\\").length());
            };

            const auto candidates = shortestNames ((size_t) velmora::largestPresetsFileCount + 1);
            FullFileNames result;
            size_t size = 4 - 1;

            for (const auto& name : candidates)
            {
                if (size + bytesOf (name) > velmora::largestPresetsFileBytes)
                {
                    result.nextOne = name;
                    break;
                }

                size += bytesOf (name);
                result.kept.push_back (name);
            }

            std::shuffle (result.kept.begin(), result.kept.end(), std::mt19937 (3));
            return result;
        }();

        return names;
    }

    // Points HOME at a new empty folder while it lives, so the store's file is one of its own,
    // then puts HOME back and removes the folder.
    class TemporaryHome
    {
    public:
        TemporaryHome()
        {
            if (const char* value = std::getenv ("HOME"))
                previous = value;

            home = juce::File::createTempFile ("velmora-bench-home");

            if (home.createDirectory())
                ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome()
        {
            if (previous.has_value())
                ::setenv ("HOME", previous->c_str(), 1);
            else
                ::unsetenv ("HOME");

            home.deleteRecursively();
        }

        // Whether the store's file is now under the temporary folder: nothing may be written
        // when it is not.
        bool holdsPresetsFile() const
        {
            return home.isDirectory() && velmora::getUserPresetsFile().isAChildOf (home);
        }

    private:
        juce::File home;
        std::optional<std::string> previous;
    };

    int presetsIn (const juce::var& presets)
    {
        const auto* object = presets.getDynamicObject();
        return object == nullptr ? -1 : object->getProperties().size();
    }

    // Writes the presets through the store's writer and keeps the file's bytes, to put them
    // back between iterations. Empty when the file does not read back whole.
    juce::MemoryBlock writePresetsFile (const std::vector<juce::String>& names)
    {
        const auto values = presetValues (0);
        auto* presets = new juce::DynamicObject();
        const juce::var presetsVar (presets);

        for (const auto& name : names)
            presets->setProperty (name, values);

        velmora::writeUserPresets (presetsVar);
        juce::MemoryBlock bytes;

        if (presetsIn (velmora::readUserPresets()) == (int) names.size())
            velmora::getUserPresetsFile().loadFileAsData (bytes);

        return bytes;
    }

    void forgetNames()
    {
        juce::StringPool::getGlobalPool().garbageCollect();
    }

    enum class Start { full, oneShort };

    // Runs change through updateUserPresets once per iteration, from the file of the start
    // given, put back between iterations; checks that the answer holds answerCount presets.
    void updateRound (benchmark::State& state, Start start, int answerCount,
                      const std::function<void (juce::DynamicObject&)>& change)
    {
        TemporaryHome home;

        if (! home.holdsPresetsFile())
        {
            state.SkipWithError ("no temporary folder for the presets file");
            return;
        }

        auto names = fullFileNames().kept;

        if (start == Start::oneShort)
            names.pop_back();

        const auto bytes = writePresetsFile (names);
        const auto file = velmora::getUserPresetsFile();

        if (bytes.isEmpty())
        {
            state.SkipWithError ("the presets file did not read back");
            return;
        }

        int answered = 0;

        for (auto _ : state)
        {
            state.PauseTiming();

            if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
            {
                state.SkipWithError ("the presets file could not be put back");
                break;
            }

            forgetNames();
            state.ResumeTiming();

            answered = presetsIn (velmora::updateUserPresets (change));
        }

        if (answered != answerCount)
            state.SkipWithError (("the answer holds " + std::to_string (answered) + " presets, not "
                                  + std::to_string (answerCount)).c_str());

        state.SetLabel (std::to_string (names.size()) + " presets in " + std::to_string (bytes.getSize())
                        + " bytes before, " + std::to_string (file.getSize()) + " after");
    }
}

// What the page's start-up pays for the user presets.
static void userPresetsReadFull (benchmark::State& state)
{
    TemporaryHome home;

    if (! home.holdsPresetsFile())
    {
        state.SkipWithError ("no temporary folder for the presets file");
        return;
    }

    const auto& names = fullFileNames().kept;
    const auto bytes = writePresetsFile (names);
    int read = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        forgetNames();
        state.ResumeTiming();

        read = presetsIn (velmora::readUserPresets());
    }

    if (bytes.isEmpty() || read != (int) names.size())
        state.SkipWithError ("the presets file did not read back whole");

    state.SetLabel (std::to_string (read) + " presets in " + std::to_string (bytes.getSize()) + " bytes");
}

BENCHMARK (userPresetsReadFull)->Unit (benchmark::kMillisecond)->Iterations (5);

// A save as the page makes it: 0, the preset that fills the file's last room; 1, new values
// for a preset on a full file (the same size written back); 2, a new preset on a full file,
// refused as too large, so nothing is written.
static void userPresetSaveFull (benchmark::State& state)
{
    const auto& names = fullFileNames();
    const auto count = (int) names.kept.size();

    switch (state.range (0))
    {
        case 0:
        {
            const auto values = presetValues (0);
            updateRound (state, Start::oneShort, count,
                         [&] (juce::DynamicObject& presets) { presets.setProperty (names.kept.back(), values); });
            break;
        }

        case 1:
        {
            const auto values = presetValues (1);
            updateRound (state, Start::full, count,
                         [&] (juce::DynamicObject& presets) { presets.setProperty (names.kept[names.kept.size() / 2], values); });
            break;
        }

        default:
        {
            const auto values = presetValues (0);
            updateRound (state, Start::full, count,
                         [&] (juce::DynamicObject& presets) { presets.setProperty (names.nextOne, values); });
            break;
        }
    }
}

BENCHMARK (userPresetSaveFull)->Unit (benchmark::kMillisecond)->Iterations (5)->DenseRange (0, 2);

// A delete of one preset from the middle of a full file.
static void userPresetDeleteFull (benchmark::State& state)
{
    const auto& names = fullFileNames();
    const auto count = (int) names.kept.size();

    updateRound (state, Start::full, count - 1,
                 [&] (juce::DynamicObject& presets) { presets.removeProperty (names.kept[names.kept.size() / 2]); });
}

BENCHMARK (userPresetDeleteFull)->Unit (benchmark::kMillisecond)->Iterations (5);
