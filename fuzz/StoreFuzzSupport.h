#pragma once

// What the two store targets share: the input as a file's bytes, what its text holds and what a
// file a store wrote holds, both read by our own decoding and reader alone.

#include "Checks.h"
#include "Harness.h"
#include "JsonBounds.h"
#include "OwnDecoding.h"
#include "ReferenceJson.h"

#include <SettingsStore.h>

namespace velmorafuzz
{

/** What the text of a store's file holds, read independently of the store: its bytes decoded
    by our own reading, admitted when our own reader, which follows the framework parser's
    grammar, reads the text as an object within the screen's documented bounds. */
struct FileText
{
    FileText (const uint8_t* data, size_t size, int maximumDepth)
    {
        const auto decoded = decodeBytes (data, size);
        const auto& text = decoded.text;
        readAsWindows1252 = decoded.readAsWindows1252;

        if (! text.has_value())
            return;

        shownText = shown (*text);

        if (! screenMustAdmit (*text, maximumDepth))
            return;

        // juce::var counts an array as an object too; the stores take only an object.
        reference.emplace (*text);

        if (! reference->valid || reference->value.getDynamicObject() == nullptr)
        {
            reference.reset();
            return;
        }

        admitted = true;
        holdsMoreThanItsFirstValue = decoded.endedAtZero || reference->dropsAnything();
    }

    bool admitted = false;                  // an object the store must read
    bool readAsWindows1252 = false;
    bool holdsMoreThanItsFirstValue = false;
    std::optional<ReferenceJson> reference;
    juce::String shownText;

    juce::String whatIsDropped() const
    {
        if (! reference.has_value())
            return {};

        return reference->duplicateKey ? "a key given twice: " + shown (reference->duplicateKeyName)
             : reference->trailing ? juce::String ("text after the first value")
             : holdsMoreThanItsFirstValue ? juce::String ("text after a zero character")
             : juce::String();
    }
};

/** The store's folder emptied, then the input written as the named file in it. */
inline juce::File freshFile (const char* name, const uint8_t* data, size_t size)
{
    const auto folder = velmora::getAppDataFolder();
    folder.deleteRecursively();
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    writeBytes (file, data, size);
    return file;
}

inline bool holdsBytes (const juce::File& file, const uint8_t* data, size_t size)
{
    return file.existsAsFile() && bytesOf (file) == juce::MemoryBlock (data, size);
}

/** A file a store wrote, read by our own decoding and reader alone. */
struct OurReadingOfFile
{
    explicit OurReadingOfFile (const juce::File& file)
    {
        const auto bytes = bytesOf (file);
        const auto* b = static_cast<const uint8_t*> (bytes.getData());
        const auto size = bytes.getSize();
        startsWithByteOrderMark = (size >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)))
                               || (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
        const auto decoded = decodeBytes (bytes.getData(), bytes.getSize());
        readAsWindows1252 = decoded.readAsWindows1252;

        if (! decoded.text.has_value() || decoded.endedAtZero)
            return;

        const ReferenceJson reading (*decoded.text);

        if (reading.valid && ! reading.dropsAnything() && reading.value.getDynamicObject() != nullptr)
            object = reading.value;
    }

    juce::var object;                   // void unless the file holds one object and nothing more
    bool readAsWindows1252 = false;
    bool startsWithByteOrderMark = false;

    /** What keeps the file from being the UTF-8 text of one object, or empty when nothing does. */
    juce::String fault() const
    {
        return startsWithByteOrderMark ? juce::String ("a byte-order mark")
             : readAsWindows1252 ? juce::String ("not UTF-8")
             : object.getDynamicObject() == nullptr ? juce::String ("not one JSON object alone")
             : juce::String();
    }
};

} // namespace velmorafuzz
