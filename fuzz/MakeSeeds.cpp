// Writes the fuzz targets' first inputs, made by the product's own writers: saved states from the
// processor, presets and settings files from the stores, update answers and the page's calls as
// the site and the page send them. Usage: velmora_fuzz_seeds FOLDER (one sub-folder per target).
#include "Description.h"
#include "Harness.h"
#include "SavedStateBounds.h"

#include <ParameterLayout.h>
#include <SettingsStore.h>
#include <UserPresetsStore.h>
#include <VelmoraProcessor.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

using namespace velmorafuzz;

namespace
{
    juce::File outputFolder;

    void writeSeed (const char* target, const juce::String& name, const void* data, size_t size)
    {
        const auto file = outputFolder.getChildFile (target).getChildFile (name);
        writeBytes (file, data, size);
    }

    void writeSeed (const char* target, const juce::String& name, const juce::MemoryBlock& block)
    {
        writeSeed (target, name, block.getData(), block.getSize());
    }

    void writeTextSeed (const char* target, const juce::String& name, const juce::String& text)
    {
        writeSeed (target, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    // A text seed for both its own target and the JSON screen's.
    void writeJsonSeed (const char* target, const juce::String& name, const juce::MemoryBlock& block)
    {
        writeSeed (target, name, block);
        writeSeed ("json_screen", juce::String (target) + "-" + name, block);
    }

    // Descriptions of states at each bound on what a restore may cost and just beyond it,
    // made from a new instance's own text and crossing no other bound: distinct attribute
    // names, elements, and the reference work of a name of references (in a short name, and at
    // the end of a name of a megabyte, where each byte copied costs more). The numbers are the
    // documented ones the saved_state target holds the product to.
    void writeStatesAtTheBounds (const std::string& text)
    {
        namespace bounds = velmorafuzz::statebounds;
        const auto rootEnd = text.find ("presetName=");
        const auto childrenEnd = text.rfind ("</");
        const auto head = text.substr (0, rootEnd), tail = text.substr (rootEnd + std::strlen ("presetName=\"Init\""));

        const auto names = (juce::uint32) bounds::countAttributes (text).names.size();
        const auto elements = (juce::uint32) bounds::countElements (text);

        for (const juce::uint32 extra : { 0u, 1u })
        {
            const auto side = juce::String (extra == 0 ? "at" : "beyond");
            writeSeed ("saved_state", "attribute-names-" + side + "-the-bound",
                       DescriptionWriter().text (head)
                           .repeat ((juce::uint32) bounds::maximumAttributeNames - names + extra, DescriptionWriter().text ("a").number().text ("=\"1\" "))
                           .text ("presetName=\"Init\"" + tail).block());
            writeSeed ("saved_state", "elements-" + side + "-the-bound",
                       DescriptionWriter().text (text.substr (0, childrenEnd))
                           .repeat ((juce::uint32) bounds::maximumElements - elements + extra,
                                    DescriptionWriter().text ("<PARAM id=\"p").number().text ("\" value=\"0.5\"/>"))
                           .text (text.substr (childrenEnd)).block());
        }

        for (const juce::uint32 plain : { 0u, 1u << 20 })
        {
            // The most references the name may hold, counted as the target counts them.
            const auto named = [&] (juce::uint32 references)
            {
                std::string name (plain, 'n');

                for (juce::uint32 r = 0; r < references; ++r)
                    name += "&amp;";

                return head + "presetName=\"" + name + "\"" + tail;
            };

            const auto within = [&] (juce::uint32 references)
            {
                const auto state = named (references);
                return bounds::countAttributes (state).work <= bounds::workAllowed (state.size());
            };

            juce::uint32 most = 0;

            while (within (most + 1))
                ++most;

            for (const auto references : { most, most + 1 })
                writeSeed ("saved_state", "name-of-" + juce::String (plain) + "-bytes-and-" + juce::String ((int) references) + "-references",
                           DescriptionWriter().text (head + "presetName=\"").repeat (plain, "n").repeat (references, "&amp;")
                               .text ("\"" + tail).block());
        }
    }

    // Descriptions of states made from a new instance's own text: the states at the bounds,
    // values of every kind the restore reads apart, attributes spaced around their '='.
    void writeLargeStates()
    {
        velmora::VelmoraProcessor processor (std::make_unique<NoMidiDevices>());
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto text = std::string (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9);
        writeStatesAtTheBounds (text);

        const auto valueAt = [] (const std::string& t, const char* id)
        {
            const auto at = t.find (std::string ("<PARAM id=\"") + id + "\" value=\"");
            return at == std::string::npos ? at : t.find ("value=\"", at) + 7;
        };

        // Values beyond the range of doubles, which a restore replaces with defaults, and a zero
        // with a large exponent.
        auto beyond = text;

        for (const auto* id : { "velmora", "mix", "shimmer" })
        {
            const auto at = valueAt (beyond, id);
            beyond.replace (at, beyond.find ('"', at) - at, id[0] == 'v' ? "1e400" : id[0] == 'm' ? "-1e999" : "0e300");
        }

        writeSeed ("saved_state", "values-beyond-doubles", DescriptionWriter().text (beyond).block());

        // Values the framework's reader reads apart from the number they look like, or reads as
        // no number, or that are missing: each parameter's own kind.
        auto apart = text;
        const std::pair<const char*, std::string> values[] {
            { "velmora", "-nan" },
            { "mix", "\x0b" "0.25" },                       // white space before the number
            { "pulsation", "0.001e310" },                   // an exponent beyond 309 reads as infinite
            { "shimmer", "0.0000000000000000001e19" },      // the digits after 18 are dropped
            { "lowcuthz", "1" + std::string (1100, '0') },  // so many dropped that their exponent is lost
            { "highcuthz", "&#160;8000" },                  // white space or not, as the locale has it
            { "latence", "Infinity" },
            { "bypass", "0x1" },
        };

        for (const auto& [id, value] : values)
        {
            const auto at = valueAt (apart, id);
            apart.replace (at, apart.find ('"', at) - at, value);
        }

        const auto cut = [&] (const std::string& from, const std::string& to)
        {
            apart.replace (apart.find (from), from.size(), to);
        };

        const auto lowcutonAt = apart.find ("<PARAM id=\"lowcuton\"");
        cut (apart.substr (lowcutonAt, apart.find ("/>", lowcutonAt) + 2 - lowcutonAt), "<PARAM id=\"lowcuton\"/>");
        const auto fonduAt = apart.find ("<PARAM id=\"fondu\"");
        cut (apart.substr (fonduAt, apart.find ("/>", fonduAt) + 2 - fonduAt), "<PARAM id=\"ghost\" value=\"nan\"/>");
        const auto departAt = apart.find ("<PARAM id=\"depart\"");
        apart.insert (departAt, "<param id=\"depart\" value=\"1\"/>");
        writeSeed ("saved_state", "values-read-apart", DescriptionWriter().text (apart).block());

        // Attributes written with white space around '=', as XML allows and another writer may.
        auto spaced = text;

        for (const auto* from : { "\" id=\"", "\" value=\"" })
            for (auto at = spaced.find (from + 1); at != std::string::npos; at = spaced.find (from + 1, at + 4))
                spaced.replace (spaced.find ('=', at), 1, " = ");

        writeSeed ("saved_state", "spaced-attributes", DescriptionWriter().text (spaced).block());
    }

    void writeStates()
    {
        velmora::VelmoraProcessor processor (std::make_unique<NoMidiDevices>());
        juce::MemoryBlock state;

        processor.getStateInformation (state);
        writeSeed ("saved_state", "new-instance", state);

        processor.midiLearnCc[1].store (74);
        processor.midiLearnCc[5].store (0);
        processor.saveMidiMapToState();
        processor.getStateInformation (state);
        writeSeed ("saved_state", "after-midi-learn", state);

        processor.setPresetName (juce::CharPointer_UTF8 ("\xc3\x89" "b\xc3\xa8" "ne & \"nuit\" <\xe5\xa4\x9c> \xf0\x9f\x8e\x9b"));
        velmora::applyPresetValues (processor.makeFactoryPresets().getProperty ("Distant", {}), processor.midiLearnParams);

        if (auto* latence = processor.apvts.getParameter (velmora::ParamIds::latence))
            latence->setValueNotifyingHost (1.0f);

        processor.getStateInformation (state);
        writeSeed ("saved_state", "preset-name-beyond-ascii", state);

        writeLargeStates();
    }

    void writeStoreFiles()
    {
        const auto presetsFile = velmora::getUserPresetsFile();

        auto presets = velmora::VelmoraProcessor::makeFactoryPresets();
        presets.getDynamicObject()->setProperty (juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x80\x94 \xe5\xa4\x9c")),
                                                 presets.getProperty ("Trace", {}));
        velmora::writeUserPresets (presets);
        writeJsonSeed ("user_presets", "factory-and-beyond-ascii", bytesOf (presetsFile));

        auto* one = new juce::DynamicObject();
        auto* values = new juce::DynamicObject();
        values->setProperty ("mix", 0.0);
        values->setProperty ("lowcuton", 1.0);
        one->setProperty ("A", juce::var (values));
        presetsFile.deleteFile();
        velmora::writeUserPresets (juce::var (one));
        writeJsonSeed ("user_presets", "one-preset", bytesOf (presetsFile));

        // Values at the edges of what a double holds, as another program writes them: the
        // largest and smallest magnitudes, each in its shortest form that reads back exactly.
        const std::string edges ("{\"Edges\": {\"mix\": 1.7976931348623157e308, \"velmora\": -1.7976931348623157e308, "
                                 "\"shimmer\": 4.9e-324, \"pulsation\": 2.2250738585072014e-308}}");
        writeJsonSeed ("user_presets", "edge-values", juce::MemoryBlock (edges.data(), edges.size()));

        // The same presets file as UTF-16 in either byte order after its mark, a name beyond the
        // Basic Multilingual Plane among them (a surrogate pair), as other editors save it.
        const auto beyondAscii = juce::String (juce::CharPointer_UTF8 ("{\"Nuit \xf0\x9f\x8e\x9b \xc3\xa9t\xc3\xa9\": {\"mix\": 0.25}, "
                                                                       "\"\xe5\xa4\x9c\": {\"shimmer\": 1}}"));

        for (const bool bigEndian : { false, true })
        {
            juce::MemoryOutputStream utf16;
            utf16.writeByte ((char) (bigEndian ? 0xFE : 0xFF));
            utf16.writeByte ((char) (bigEndian ? 0xFF : 0xFE));
            const auto* units = beyondAscii.toUTF16().getAddress();

            for (; *units != 0; ++units)
                bigEndian ? utf16.writeShortBigEndian ((short) *units) : utf16.writeShort ((short) *units);

            writeJsonSeed ("user_presets", bigEndian ? "utf16be" : "utf16le", utf16.getMemoryBlock());
        }

        // A name in Windows-1252, as an older editor saves it: every byte the code page gives
        // beyond ASCII, the five it leaves undefined among them.
        std::string windows1252 ("{\"");

        for (int b = 0x80; b <= 0xFF; ++b)
            windows1252 += (char) b;

        windows1252 += "\": {\"mix\": 0.5}}";
        writeJsonSeed ("user_presets", "windows-1252", juce::MemoryBlock (windows1252.data(), windows1252.size()));

        const auto settingsFile = velmora::getSettingsFile();
        velmora::Settings settings;
        settings.save();
        writeJsonSeed ("settings", "defaults", bytesOf (settingsFile));

        settings.checkForUpdates = false;
        settings.lastUpdateCheck = "2026-12-14T09:30:00+01:00";
        settings.latestSeen = "1.2.0";
        settings.save();
        writeJsonSeed ("settings", "switched-off", bytesOf (settingsFile));

        // Another program's values of other kinds, which the store converts: a switch written
        // as text, a number, null or an array, texts written as a number or a boolean, and a
        // file in Windows-1252.
        const char* const otherKinds[] {
            R"({"checkForUpdates": "no", "lastUpdateCheck": 1.5e300, "latestSeen": true})",
            R"({"checkForUpdates": " Yes\t", "lastUpdateCheck": 12345678901234567890, "latestSeen": {}})",
            R"({"checkForUpdates": "4294967296", "lastUpdateCheck": null, "latestSeen": -0.0})",
            R"({"checkForUpdates": 1e-400, "latestSeen": [1]})",
            R"({"checkForUpdates": [], "lastUpdateCheck": "2026-12-14T09:30:00+01:00"})",
            "{\"checkForUpdates\": null, \"lastUpdateCheck\": \"Caf\xe9 \x80\x81\x9d\xff\"}",
        };

        for (int i = 0; i < (int) std::size (otherKinds); ++i)
            writeJsonSeed ("settings", "other-kinds-" + juce::String (i), juce::MemoryBlock (otherKinds[i], std::strlen (otherKinds[i])));
    }

    // Descriptions of files and answers near each bound the screen and the readers set: the
    // largest presets file of the page's smallest presets, presets of long names, values by the
    // hundred thousand, nesting at the limit and one beyond, a settings file at its size limit
    // and one beyond, an answer at the read cap.
    void writeLargeTexts()
    {
        const auto preset = DescriptionWriter().text ("\"P").number()
                                .text ("\":{\"velmora\":0,\"pulsation\":0,\"shimmer\":0,\"mix\":0,"
                                       "\"lowcuthz\":0,\"lowcuton\":0,\"highcuthz\":0,\"highcuton\":0},");
        // Presets of names of 150 bytes and more, each with the page's eight values: near both
        // bounds on keys' bytes, every member's a little nearer than the distinct ones'.
        const auto longKey = DescriptionWriter().text ("\"").repeat (150, "k").number()
                                 .text ("\":{\"velmora\":0,\"pulsation\":0,\"shimmer\":0,\"mix\":0,"
                                        "\"lowcuthz\":0,\"lowcuton\":0,\"highcuthz\":0,\"highcuton\":0},");
        writeSeed ("json_screen", "long-keys",
                   DescriptionWriter().text ("{")
                       .repeat (12700, longKey)
                       .text ("\"z\":{}}").block());

        // The store reads files up to its size limit: one a little below it, which a save must
        // still rewrite, one of exactly the limit (41 bytes around the repeat), and one a byte
        // beyond it, which is neither read nor replaced; a few thousand presets of long names.
        for (const juce::uint32 length : { 4194304u - 70000u, 4194304u - 41u, 4194304u - 40u })
            writeSeed ("user_presets", "long-value-of-" + juce::String ((int) length),
                       DescriptionWriter().text ("{\"Long\": {\"note\": \"").repeat (length, "x").text ("\"}, \"A\": {\"mix\": 0.5}}").block());

        writeSeed ("user_presets", "many-presets", DescriptionWriter().text ("{").repeat (1000, preset).text ("\"last\":{}}").block());
        writeSeed ("user_presets", "long-names",
                   DescriptionWriter().text ("{")
                       .repeat (1000, longKey)
                       .text ("\"z\":{}}").block());

        const std::string edges ("[1e400, -1e999, 0.0, -0.0, 0e300, -0.0e300, 1.7976931348623157e308, 4.9e-324, 9223372036854775807, -9223372036854775808]");
        writeSeed ("json_screen", "numbers-at-the-edges", edges.data(), edges.size());

        // What the framework's grammar takes beyond the standard's: escapes of any character,
        // a string in single quotes, a comma that ends a list, a point without digits after
        // it, white space after a minus sign, leading zeros.
        const std::string grammar (R"({"a\u00e9\ud83c\udf9b\q\/\a\'": 'x\"', "b": [1., 1.e5, - 2, 0E-0, 00012, -0, 1e+3,], "c": {"d": true, "e": false, "f": null,},})");
        writeSeed ("json_screen", "grammar-beyond-the-standard", grammar.data(), grammar.size());

        // A minus sign with no digit after it, which the framework's number reader would read
        // on over whatever follows, and which the screen refuses.
        for (const std::string& signs : { std::string ("[-]"), std::string (R"({"a": -, "b": 1})"), std::string ("[- x, -.5]") })
            writeSeed ("json_screen", "minus-without-digits-" + juce::String ((int) signs.size()), signs.data(), signs.size());

        writeSeed ("json_screen", "many-values", DescriptionWriter().text ("[").repeat (220000, "0,").text ("0]").block());

        for (const int depth : { 32, 33 })
        {
            std::string nested = "{\"A\":";
            nested.append ((size_t) depth - 1, '[');
            nested.append ((size_t) depth - 1, ']');
            nested += "}";
            writeJsonSeed ("user_presets", "nested-" + juce::String (depth), juce::MemoryBlock (nested.data(), nested.size()));
        }

        // 84 bytes around the repeat: a file of exactly the limit, and one a byte beyond it.
        for (const int length : { 16300, 16301 })
            writeSeed ("settings", "long-text-" + juce::String (length),
                       DescriptionWriter().text ("{\r\n  \"checkForUpdates\": false,\r\n  \"lastUpdateCheck\": \"")
                           .repeat ((juce::uint32) length, "x").text ("\",\r\n  \"latestSeen\": \"1.2.0\"\r\n}").block());

        writeSeed ("settings", "many-keys",
                   DescriptionWriter().text ("{").repeat (1500, DescriptionWriter().text ("\"k").number().text ("\": 0, "))
                       .text ("\"checkForUpdates\": false}").block());

        writeSeed ("update_answer", "notes-at-the-read-cap",
                   DescriptionWriter().text ("{\"version\": \"1.2.0\", \"notes\": \"").repeat (65500, "n").text ("\"}").block());

        for (const juce::uint32 depth : { 16u, 17u })
            writeSeed ("update_answer", "nested-" + juce::String ((int) depth),
                       DescriptionWriter().text ("{\"version\": \"1.2.0\", \"x\": ").repeat (depth - 1, "[").repeat (depth - 1, "]").text ("}").block());
    }

    // The screen's bounds, each reached and each passed by one, alone: every other bound is
    // left well behind, or passed only after it (the screen counts values last). The numbers
    // are the documented ones (fuzz/JsonBounds.h); one repeat count of each description differs
    // by one between the two, so moving a repeat count moves it across.
    void writeBoundSeeds()
    {
        const auto both = [] (const char* name, const std::function<DescriptionWriter (juce::uint32)>& made, juce::uint32 at)
        {
            writeSeed ("json_screen", juce::String (name) + "-at-the-bound", made (at).block());
            writeSeed ("json_screen", juce::String (name) + "-beyond-the-bound", made (at + 1).block());
        };

        const auto values = "\"velmora\":0,\"pulsation\":0,\"shimmer\":0,\"mix\":0,"
                            "\"lowcuthz\":0,\"lowcuton\":0,\"highcuthz\":0,\"highcuton\":0";

        // The largest presets file of the smallest presets: 24528 of them, at the bounds on
        // members, searches, distinct keys and values all at once; one more preset passes them
        // (members first).
        both ("largest-presets-file", [&] (juce::uint32 presets)
        {
            return DescriptionWriter().text ("{")
                       .repeat (presets - 1, DescriptionWriter().text ("\"P").number().text (std::string ("\":{") + values + "},"))
                       .text (std::string ("\"last\":{") + values + "}}");
        }, 24528);

        // Members: 432 objects of 510 members in one of 432 + extra, 220752 + extra members in
        // all, of 511 distinct keys. A member has a value, so the values (counted last) are one
        // more than the members: at the members' bound, this is at the values' too.
        both ("members", [] (juce::uint32 extra)
        {
            const auto inner = DescriptionWriter().text ("{").repeat (509, DescriptionWriter().text ("\"k").number().text ("\":0,")).text ("\"z\":0}");
            return DescriptionWriter().text ("{")
                       .repeat (431, DescriptionWriter().text ("\"k").number().text ("\":").repeat (1, inner).text (","))
                       .repeat (extra, "\"y\":0,")
                       .text ("\"z\":").repeat (1, inner).text ("}");
        }, 0);

        // Searches: one object of 24500 + extra + 1 members of 101 keys; 24555 members make
        // 301461735 searches, within the bound of 301485912, and 24556 make 301486290.
        both ("member-searches", [] (juce::uint32 extra)
        {
            return DescriptionWriter().text ("{")
                       .repeat (245, DescriptionWriter().repeat (100, DescriptionWriter().text ("\"k").number().text ("\":0,")))
                       .repeat (extra, "\"z\":0,").text ("\"z\":0}");
        }, 54);

        // Distinct keys: one member in each of so many objects.
        both ("distinct-keys", [] (juce::uint32 keys)
        {
            return DescriptionWriter().text ("[").repeat (keys, DescriptionWriter().text ("{\"k").number().text ("\":0},")).text ("{}]");
        }, 24536);

        // Bytes of distinct keys: 13199 keys of 150 bytes and their number, one member each,
        // 2034735 bytes, and one key of 145 x's makes 2034880; the members' keys take as many,
        // within their bound of 2796200.
        both ("distinct-key-bytes", [] (juce::uint32 lastKeyBytes)
        {
            return DescriptionWriter().text ("[")
                       .repeat (13199, DescriptionWriter().text ("{\"").repeat (150, "k").number().text ("\":0},"))
                       .text ("{\"").repeat (lastKeyBytes, "x").text ("\":0}]");
        }, 145);

        // Bytes of every member's key: one key of 160 bytes given 17476 times, one member in each
        // object, 2796160 bytes, and one key of 40 m's makes 2796200; distinct keys take 200.
        both ("member-key-bytes", [] (juce::uint32 lastKeyBytes)
        {
            return DescriptionWriter().text ("[")
                       .repeat (17476, DescriptionWriter().text ("{\"").repeat (160, "k").text ("\":0},"))
                       .text ("{\"").repeat (lastKeyBytes, "m").text ("\":0}]");
        }, 40);

        // Values: an array of numbers, no member at all; 220751 of them and the array's last
        // and the array itself make 220753.
        both ("values", [] (juce::uint32 numbers)
        {
            return DescriptionWriter().text ("[").repeat (numbers, "0,").text ("0]");
        }, 220751);
    }

    void writeAnswers()
    {
        const juce::StringArray answers {
            R"({"version": "1.2.0", "date": "2026-12-01", "notes": "Faster start.", "download": "http://127.0.0.1:9/products/velmora/download"})",
            R"({"version": "v1.1.0", "download": {"windows": "http://127.0.0.1:9/dl/velmora-1.1.0.exe"}})",
            R"({"version": "2", "download": {"win_x64": "http://127.0.0.1:9/dl/x64.exe"}, "notes": "\u00c9t\u00e9 \ud83c\udf9b"})",
            R"({"version": 1.3, "date": 20261201, "notes": null})",
            R"({"version": "1.2.0", "download": "https://elsewhere.example/evil"})",
            // Versions and fields written as numbers and booleans, which the checker takes in
            // their text form, and an answer cut short.
            R"({"version": 1.25e1, "date": true, "notes": -0.0, "download": {"windows": 5, "win_x64": "http://127.0.0.1:9/x"}})",
            R"({"version": 1e6, "notes": 1e-7})",
            R"({"version": "1.2.0", "notes": "cut short)",
        };

        for (int i = 0; i < answers.size(); ++i)
        {
            const juce::MemoryBlock block (answers[i].toRawUTF8(), answers[i].getNumBytesAsUTF8());
            writeJsonSeed ("update_answer", "answer-" + juce::String (i), block);
        }

        // The first as UTF-16 after its byte-order mark, as some servers send it.
        juce::MemoryOutputStream utf16;
        utf16.writeByte ((char) 0xFF);
        utf16.writeByte ((char) 0xFE);

        for (auto p = answers[0].getCharPointer(); ! p.isEmpty();)
            utf16.writeShort ((short) p.getAndAdvance());

        writeSeed ("update_answer", "answer-utf16le", utf16.getData(), utf16.getDataSize());
    }

    void writePageCalls()
    {
        const juce::StringArray calls {
            R"([["velmoraInit"], ["velmoraSaveUserPreset", "Mine", {"velmora": 0.5, "mix": 0.25, "pulsation": 0, "shimmer": 1, "lowcuthz": 80, "lowcuton": 1, "highcuthz": 12000, "highcuton": 0}], ["velmoraApplyPreset", {"mix": 0.75}], ["velmoraSetPresetName", "Mine"]])",
            R"([["velmoraSaveUserPreset", "Caf\u00e9", {"mix": 1}], ["velmoraDeleteUserPreset", "Caf\u00e9"], ["velmoraMidiState"]])",
            R"([["velmoraMidiLearn", "mix"], ["velmoraMidiForget", "mix"], ["velmoraMidiDevices", true], ["velmoraMidiDevices", false], ["velmoraLatency"]])",
            R"([["velmoraUpdateState"], ["velmoraUpdateEnable", false], ["velmoraUpdateDismiss", "1.2.0"], ["velmoraUpdateEnable", true]])",
            R"([["velmoraAltGr", 16, true], ["velmoraAbout"], ["velmoraPeint"], [3, "x"]])",
            // Where text is taken, values that have none, and values whose text is their digits.
            R"([["velmoraSetPresetName", {"a": 1}], ["velmoraSaveUserPreset", ["Pad"], {"mix": 0.5}], ["velmoraSaveUserPreset", {}, {"mix": 0.5}], ["velmoraMidiLearn", ["mix"]], ["velmoraUpdateDismiss", {"v": "1.2.0"}], ["velmoraDeleteUserPreset", []], ["velmoraInit"], ["velmoraUpdateState"]])",
            R"([["velmoraSetPresetName", 12.5], ["velmoraSaveUserPreset", true, {"mix": 1}], ["velmoraSaveUserPreset", null, {"mix": 1}], ["velmoraSaveUserPreset", -7, {"mix": 0}], ["velmoraUpdateDismiss", 2], ["velmoraMidiLearn", null], ["velmoraInit"]])",
            // Names the store sanitises: white space and control characters around, control
            // characters inside, only spaces, 40 code points and 41 after the trim (the second
            // beyond the basic plane), a lone surrogate.
            R"([["velmoraSetPresetName", "  Pad\n"], ["velmoraSaveUserPreset", "\tA\u0001b\u007f ", {"mix": 1}], ["velmoraSetPresetName", " \u0002 "], ["velmoraInit"]])",
            R"([["velmoraSetPresetName", " 0123456789012345678901234567890123456789 "], ["velmoraSaveUserPreset", "\ud83c\udf9b0123456789012345678901234567890123456789", {"mix": 1}], ["velmoraSetPresetName", "\ud800x"], ["velmoraInit"]])",
            // The switches read as text.
            R"([["velmoraUpdateEnable", "no"], ["velmoraMidiDevices", " yes "], ["velmoraUpdateEnable", "0"], ["velmoraMidiDevices", "-0"], ["velmoraUpdateEnable", ""], ["velmoraMidiDevices", "007x"], ["velmoraUpdateEnable", {}], ["velmoraMidiState"]])",
            // Values at the largest double the presets file's writer writes as itself, just
            // beyond it, the largest double, and beyond any double.
            R"([["velmoraSaveUserPreset", "At", {"mix": 1.7976931348623153e308, "velmora": -1.797693134862315e308}], ["velmoraSaveUserPreset", "Beyond", {"mix": 1.7976931348623155e308, "velmora": -1.7976931348623157e308}], ["velmoraSaveUserPreset", "Infinite", {"mix": 1e999, "velmora": [-1e999]}], ["velmoraInit"]])",
        };

        for (int i = 0; i < calls.size(); ++i)
            writeTextSeed ("page_arguments", "calls-" + juce::String (i), calls[i]);

        // Presets whose values make the presets file nest 32 levels, its limit, and 33.
        for (const int fileDepth : { 32, 33 })
        {
            const auto values = "{\"mix\": " + juce::String::repeatedString ("[", fileDepth - 2) + "0"
                                    + juce::String::repeatedString ("]", fileDepth - 2) + "}";
            writeTextSeed ("page_arguments", "presets-file-nested-" + juce::String (fileDepth),
                           R"([["velmoraSaveUserPreset", "Deep", )" + values + R"(], ["velmoraInit"]])");
        }
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velmora_fuzz_seeds FOLDER\n";
        return 2;
    }

    startFuzzing();
    outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    writeStates();
    writeStoreFiles();
    writeAnswers();
    writeLargeTexts();
    writeBoundSeeds();
    writePageCalls();
    velmora::getAppDataFolder().deleteRecursively();
    return 0;
}
