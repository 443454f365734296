// What reading a JSON text from outside costs, screen and parse together, for the shapes a hostile
// file can take within each reader's size cap and for the largest presets file the page can
// fill. Every name the parse meets is new to the process's pool of identifiers, as on the first
// read after the pool has been cleaned: the pool is emptied of unused names between iterations.
#include <JsonFile.h>
#include <TextScreen.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
    // The readers' caps: the presets and settings files', and the most the update checker can
    // gather (its 65536-byte cap reached by a last read of up to 4096 bytes).
    constexpr size_t presetsCap = velmora::largestPresetsFileBytes, settingsCap = 16384, answerCap = 65536 + 4096 - 1;

    // The shortest distinct names, shortest first (one character, then two...), of characters
    // that need no escape, then shuffled: a file meets its names in no particular order.
    std::vector<std::string> shortNames (size_t count)
    {
        std::string alphabet;

        for (char c = '!'; c <= '~'; ++c)
            if (c != '"' && c != '\\')
                alphabet += c;

        std::vector<std::string> names;

        for (size_t length = 1; names.size() < count; ++length)
        {
            std::vector<size_t> digits (length, 0);

            while (names.size() < count)
            {
                std::string name;

                for (auto d : digits)
                    name += alphabet[d];

                names.push_back (name);

                size_t i = 0;

                while (i < length && ++digits[i] == alphabet.size())
                    digits[i++] = 0;

                if (i == length)
                    break;
            }
        }

        std::shuffle (names.begin(), names.end(), std::mt19937 (7));
        return names;
    }

    // One object of tiny members, "name":0, as many as fit in size bytes, up to count; with
    // escaped, each name's first character is written as a \u escape.
    std::string tinyKeysObject (size_t size, size_t count, bool escaped = false)
    {
        const auto names = shortNames (std::min (count, size / 6 + 1));
        std::string text = "{";

        for (const auto& name : names)
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\u%04x", (unsigned) (unsigned char) name[0]);
            const auto written = escaped ? escape + name.substr (1) : name;
            const auto member = (text.size() == 1 ? "\"" : ",\"") + written + "\":0";

            if (text.size() + member.size() + 1 > size)
                break;

            text += member;
        }

        return text + "}";
    }

    // An array of objects of membersEach members with keys drawn in turn from distinctKeys
    // names, after first if given, as many as fit in size bytes, up to maxMembers members in all.
    std::string smallObjects (size_t size, size_t membersEach, size_t distinctKeys, size_t maxMembers,
                              const std::string& first = {})
    {
        const auto names = shortNames (distinctKeys);
        std::string text = "[" + first;
        size_t next = 0, members = 0;

        for (;;)
        {
            std::string object = text.size() == 1 ? "{" : ",{";

            for (size_t m = 0; m < membersEach; ++m)
                object += (m == 0 ? "\"" : ",\"") + names[next++ % names.size()] + "\":0";

            object += "}";
            members += membersEach;

            if (text.size() + object.size() + 1 > size || members > maxMembers)
                break;

            text += object;
        }

        return text + "]";
    }

    // The largest presets file the screen's bounds are made for: presets of the page's eight
    // values of one digit each, under the shortest names, as the store writes them, up to the cap.
    std::string fullPresetsFile()
    {
        const char* valueIds[] { "velmora", "pulsation", "shimmer", "mix", "lowcuthz", "lowcuton", "highcuthz", "highcuton" };

        // As the store writes it.
        const auto fileText = [] (const juce::var& presets)
        {
            const auto bytes = velmora::jsonFileTextReadingBack (presets, presetsCap, 32)->bytes;
            return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        };

        auto* values = new juce::DynamicObject();
        const juce::var valuesVar (values);

        for (const auto* id : valueIds)
            values->setProperty (id, 0);

        auto* presets = new juce::DynamicObject();
        const juce::var presetsVar (presets);

        // A preset takes the bytes of the one in a file of one preset named "a", but for its
        // name's length and its comma; the file's braces take 4.
        presets->setProperty ("a", valuesVar);
        const auto perPreset = fileText (presetsVar).size() - 4 - 1 + 1;
        presets->clear();

        size_t total = 4 - 1;

        for (const auto& name : shortNames (presetsCap / perPreset + 1))
        {
            if (total + perPreset + name.size() > presetsCap)
                break;

            total += perPreset + name.size();
            presets->setProperty (juce::String (name), valuesVar);
        }

        return fileText (presetsVar);
    }

    // Screened, parsed and let go, as a reader's caller lets the result go.
    void screenAndParse (benchmark::State& state, const std::string& text, int maxDepth)
    {
        bool accepted = false;
        int atTheTop = 0;

        for (auto _ : state)
        {
            {
                const auto parsed = velmora::parseJsonScreened (text.data(), text.size(), maxDepth);
                accepted = parsed.has_value();

                if (accepted)
                    atTheTop = parsed->getDynamicObject() != nullptr ? parsed->getDynamicObject()->getProperties().size()
                                                                     : parsed->size();
            }

            state.PauseTiming();
            juce::StringPool::getGlobalPool().garbageCollect();
            state.ResumeTiming();
        }

        state.SetLabel ((accepted ? "read, " + std::to_string (atTheTop) + " at the top, " : std::string ("refused, "))
                        + std::to_string (text.size()) + " bytes");
    }
}

// The largest presets file of the page's presets: it must be read whole.
static void jsonFullPresetsFile (benchmark::State& state)
{
    static const auto text = fullPresetsFile();
    screenAndParse (state, text, 32);
}

BENCHMARK (jsonFullPresetsFile)->Unit (benchmark::kMillisecond)->Iterations (5);

// The same presets file through the framework's parser alone, each key entered into the pool of
// identifiers as the parse meets it.
static void jsonFullPresetsFileFrameworkAlone (benchmark::State& state)
{
    static const auto text = fullPresetsFile();
    const auto decoded = juce::String::fromUTF8 (text.data(), (int) text.size());

    for (auto _ : state)
    {
        {
            juce::var parsed;
            benchmark::DoNotOptimize (juce::JSON::parse (decoded, parsed).wasOk());
        }

        state.PauseTiming();
        juce::StringPool::getGlobalPool().garbageCollect();
        state.ResumeTiming();
    }
}

BENCHMARK (jsonFullPresetsFileFrameworkAlone)->Unit (benchmark::kMillisecond)->Iterations (5);

// One object of tiny keys, as wide as each reader's size cap or the bounds allow, and 300000 of
// them in a presets file: the parser would search every member's predecessors.
static void jsonTinyKeysInOneObject (benchmark::State& state)
{
    const auto text = tinyKeysObject ((size_t) state.range (0), (size_t) state.range (1));
    screenAndParse (state, text, 32);
}

// The widest object again, each key spelled with an escape.
static void jsonEscapedKeysInOneObject (benchmark::State& state)
{
    const auto text = tinyKeysObject (presetsCap, velmora::maxJsonKeys, true);
    screenAndParse (state, text, 32);
}

BENCHMARK (jsonEscapedKeysInOneObject)->Unit (benchmark::kMillisecond)->Iterations (5);

BENCHMARK (jsonTinyKeysInOneObject)->Unit (benchmark::kMillisecond)->Iterations (5)
    ->Args ({ (int64_t) settingsCap, 1000000 })
    ->Args ({ (int64_t) answerCap, 1000000 })
    ->Args ({ (int64_t) presetsCap, velmora::maxJsonKeys })
    ->Args ({ (int64_t) presetsCap, velmora::maxJsonKeys + 1 })
    ->Args ({ (int64_t) presetsCap, 300000 });

// Objects of membersEach members, their keys drawn in turn from as many distinct keys as the
// bounds allow, filling a presets file or up to the members the bounds allow: a million empty
// objects, half a million of one member, and wider ones.
static void jsonSmallObjects (benchmark::State& state)
{
    const auto text = smallObjects (presetsCap, (size_t) state.range (0), (size_t) velmora::maxJsonKeys, (size_t) state.range (1));
    screenAndParse (state, text, 32);
}

constexpr int64_t noMemberBound = 100000000;

BENCHMARK (jsonSmallObjects)->Unit (benchmark::kMillisecond)->Iterations (5)
    ->Args ({ 0, noMemberBound })->Args ({ 1, noMemberBound })
    ->Args ({ 8, velmora::maxJsonMembers })->Args ({ 1000, velmora::maxJsonMembers })
    ->Args ({ 8, noMemberBound });

// The widest object the bounds allow, then as many members as they allow in objects of one.
static void jsonWidestObjectThenSmallOnes (benchmark::State& state)
{
    const auto widest = tinyKeysObject (presetsCap, velmora::maxJsonKeys);
    const auto text = smallObjects (presetsCap, 1, (size_t) velmora::maxJsonKeys,
                                    (size_t) (velmora::maxJsonMembers - velmora::maxJsonKeys), widest);
    screenAndParse (state, text, 32);
}

BENCHMARK (jsonWidestObjectThenSmallOnes)->Unit (benchmark::kMillisecond)->Iterations (5);

// A presets file of nothing but the smallest values: empty strings, one-digit numbers, empty
// arrays, each one a value the parser makes, with no member.
static void jsonSmallestValues (benchmark::State& state)
{
    const char* const values[] { "\"\"", "0", "[]" };
    const std::string value = values[state.range (0)];
    std::string text = "[";

    while (text.size() + value.size() + 2 <= presetsCap)
        text += (text.size() == 1 ? "" : ",") + value;

    screenAndParse (state, text + "]", 32);
}

BENCHMARK (jsonSmallestValues)->Unit (benchmark::kMillisecond)->Iterations (5)->DenseRange (0, 2);

// Arrays nested 30 deep, one after another, under one preset name, as many as fill a presets file
// (within the nesting limit, yet millions of values for one preset), or as many as the bound on
// values allows.
static void jsonNestedArraysUnderOnePreset (benchmark::State& state)
{
    const auto nested = std::string (30, '[') + std::string (30, ']');
    const auto most = (size_t) state.range (0) / 30;
    std::string text = "{\"a\":[" + nested;

    for (size_t n = 1; n < most && text.size() + 1 + nested.size() + 2 <= presetsCap; ++n)
        text += "," + nested;

    screenAndParse (state, text + "]}", 32);
}

constexpr int64_t everyValueAllowed = velmora::maxJsonValues - 2;   // the document and the preset's array

BENCHMARK (jsonNestedArraysUnderOnePreset)->Unit (benchmark::kMillisecond)->Iterations (5)
    ->Arg (100000000)->Arg (everyValueAllowed);

// A million empty objects under one preset name, or as many as the bound on values allows.
static void jsonEmptyObjectsUnderOnePreset (benchmark::State& state)
{
    std::string text = "{\"a\":[{}";

    for (int64_t i = 1; i < state.range (0); ++i)
        text += ",{}";

    screenAndParse (state, text + "]}", 32);
}

BENCHMARK (jsonEmptyObjectsUnderOnePreset)->Unit (benchmark::kMillisecond)->Iterations (5)
    ->Arg (1000000)->Arg (everyValueAllowed);

// The widest object the bounds allow, then objects of one member up to the bound on values.
static void jsonWidestObjectThenSmallOnesWithinTheValues (benchmark::State& state)
{
    const auto widest = tinyKeysObject (presetsCap, velmora::maxJsonKeys);
    const auto text = smallObjects (presetsCap, 1, (size_t) velmora::maxJsonKeys,
                                    (size_t) (velmora::maxJsonValues - 2 - velmora::maxJsonKeys) / 2, widest);
    screenAndParse (state, text, 32);
}

BENCHMARK (jsonWidestObjectThenSmallOnesWithinTheValues)->Unit (benchmark::kMillisecond)->Iterations (5);

// Distinct keys sharing a prefix of 159 characters, each comparison of two of them, in a sort or
// in the pool's search, walks the prefix: as many as the bound on keys allows, or as many as the
// bound on their bytes allows, in one object or again in a second one.
static void jsonKeysSharingALongPrefix (benchmark::State& state)
{
    const std::string prefix (159, 'p');
    std::vector<std::string> members;
    size_t keyBytes = 0, size = 2;
    const auto keyBytesAllowed = std::min (velmora::maxJsonKeyBytes, velmora::maxJsonMemberKeyBytes / (size_t) state.range (1));

    for (const auto& name : shortNames ((size_t) velmora::maxJsonKeys))
    {
        const auto member = "\"" + prefix + name + "\":0";

        if (size + member.size() + 1 > presetsCap / (size_t) state.range (1)
             || (state.range (0) != 0 && keyBytes + prefix.size() + name.size() > keyBytesAllowed))
            break;

        members.push_back (member);
        keyBytes += prefix.size() + name.size();
        size += member.size() + 1;
    }

    std::string object = "{";

    for (const auto& member : members)
        object += (object.size() == 1 ? "" : ",") + member;

    object += "}";
    screenAndParse (state, state.range (1) == 1 ? object : "[" + object + "," + object + "]", 32);
}

BENCHMARK (jsonKeysSharingALongPrefix)->Unit (benchmark::kMillisecond)->Iterations (5)
    ->Args ({ 0, 1 })->Args ({ 1, 1 })->Args ({ 1, 2 });
