// Writes the fuzz targets' first inputs, made by the product's own writers: saved states from the
// processor, presets and settings files from the stores, update answers and the page's calls as
// the site and the page send them. Usage: velmora_fuzz_seeds FOLDER (one sub-folder per target).
#include "FuzzSupport.h"

#include <ParameterLayout.h>
#include <SettingsStore.h>
#include <UserPresetsStore.h>
#include <VelmoraProcessor.h>

#include <iostream>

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

        const auto settingsFile = velmora::getSettingsFile();
        velmora::Settings settings;
        settings.save();
        writeJsonSeed ("settings", "defaults", bytesOf (settingsFile));

        settings.checkForUpdates = false;
        settings.lastUpdateCheck = "2026-12-14T09:30:00+01:00";
        settings.latestSeen = "1.2.0";
        settings.save();
        writeJsonSeed ("settings", "switched-off", bytesOf (settingsFile));
    }

    void writeAnswers()
    {
        const juce::StringArray answers {
            R"({"version": "1.2.0", "date": "2026-12-01", "notes": "Faster start.", "download": "http://127.0.0.1:9/products/velmora/download"})",
            R"({"version": "v1.1.0", "download": {"windows": "http://127.0.0.1:9/dl/velmora-1.1.0.exe"}})",
            R"({"version": "2", "download": {"win_x64": "http://127.0.0.1:9/dl/x64.exe"}, "notes": "\u00c9t\u00e9 \ud83c\udf9b"})",
            R"({"version": 1.3, "date": 20261201, "notes": null})",
            R"({"version": "1.2.0", "download": "https://elsewhere.example/evil"})",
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
        };

        for (int i = 0; i < calls.size(); ++i)
            writeTextSeed ("page_arguments", "calls-" + juce::String (i), calls[i]);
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
    writePageCalls();
    velmora::getAppDataFolder().deleteRecursively();
    return 0;
}
