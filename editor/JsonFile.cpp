// The JSON files of the user's that the editor keeps: how they are read and how they are
// written so that a failure never leaves a damaged file in place.
#include "JsonFile.h"

#include <RegularFile.h>
#include <TextScreen.h>

#include <cmath>
#include <optional>
#include <utility>

namespace velmora
{

namespace
{
    std::optional<juce::var> jsonObjectFrom (const void* data, size_t size, int maximumDepth,
                                             bool* readAsWindows1252 = nullptr, JsonTextFindings* findings = nullptr)
    {
        auto parsed = parseJsonScreened (data, size, maximumDepth, readAsWindows1252, findings);

        if (parsed.has_value() && parsed->getDynamicObject() != nullptr)
            return parsed;

        return std::nullopt;
    }

    // The value with each double beyond the largest that the writer's 15 places give back as
    // a finite number put as that largest one: written as it is, such a double comes out as a
    // number beyond any double, which reads back as an infinity and is written as null by the
    // save after. Nothing when the value holds none; otherwise a copy of the objects and arrays
    // on the way to each such double, the rest shared.
    std::optional<juce::var> withDoublesWrittenFinite (const juce::var& value)
    {
        if (value.isDouble())
        {
            const auto d = (double) value;

            if (std::isfinite (d) && std::abs (d) > largestDoubleWrittenFinite)
                return juce::var (std::copysign (largestDoubleWrittenFinite, d));

            return std::nullopt;
        }

        if (const auto* array = value.getArray())
        {
            std::optional<juce::Array<juce::var>> copy;

            for (int i = 0; i < array->size(); ++i)
            {
                if (auto element = withDoublesWrittenFinite (array->getReference (i)))
                {
                    if (! copy.has_value())
                        copy = *array;

                    copy->getReference (i) = std::move (*element);
                }
            }

            return copy.has_value() ? std::optional<juce::var> (juce::var (std::move (*copy))) : std::nullopt;
        }

        if (const auto* object = value.getDynamicObject())
        {
            juce::DynamicObject::Ptr copy;
            const auto& properties = object->getProperties();

            for (int i = 0; i < properties.size(); ++i)
            {
                if (auto property = withDoublesWrittenFinite (*properties.getVarPointerAt (i)))
                {
                    if (copy == nullptr)
                        copy = new juce::DynamicObject (*object);

                    *copy->getProperties().getVarPointerAt (i) = std::move (*property);
                }
            }

            return copy != nullptr ? std::optional<juce::var> (juce::var (copy.get())) : std::nullopt;
        }

        return std::nullopt;
    }

    // The framework's multi-line JSON as UTF-8, every line ended by CR LF.
    juce::MemoryBlock jsonFileBytes (const juce::var& given)
    {
        const auto finite = withDoublesWrittenFinite (given);
        const auto& value = finite.has_value() ? *finite : given;
        const auto text = juce::JSON::toString (value, juce::JSON::FormatOptions{}
                                                           .withSpacing (juce::JSON::Spacing::multiLine)
                                                           .withEncoding (juce::JSON::Encoding::utf8)
                                                           .withMaxDecimalPlaces (15));
        juce::MemoryOutputStream bytes;
        bytes.writeText (text, false, false, "\r\n");
        return bytes.getMemoryBlock();
    }
}

JsonFileRead readJsonObjectFile (const juce::File& file, juce::int64 maximumBytes, int maximumDepth)
{
    using Outcome = JsonFileRead::Outcome;
    using Found = platform::FileContents::Outcome;

    const auto contents = platform::readRegularFile (file, maximumBytes);
    JsonFileRead result;
    result.size = contents.size;

    switch (contents.outcome)
    {
        case Found::missing:    result.outcome = Outcome::absent;     return result;
        case Found::notAFile:   result.outcome = Outcome::notAFile;   return result;
        case Found::tooLarge:   result.outcome = Outcome::tooLarge;   return result;
        case Found::failed:     result.outcome = Outcome::unreadable; return result;
        case Found::read:       break;
    }

    JsonTextFindings findings;

    if (auto object = jsonObjectFrom (contents.bytes.getData(), contents.bytes.getSize(), maximumDepth,
                                      &result.readAsWindows1252, &findings))
    {
        result.outcome = Outcome::object;
        result.object = std::move (*object);
        result.dropsText = findings.dropsText();
    }
    else
    {
        result.outcome = Outcome::unusable;
    }

    return result;
}

std::optional<JsonFileText> jsonFileTextReadingBack (const juce::var& value, juce::int64 maximumBytes, int maximumDepth)
{
    // Measured first: the text writer recurses once per level.
    if (value.getDynamicObject() == nullptr || jsonNestingDepth (value, maximumDepth) > maximumDepth)
        return std::nullopt;

    JsonFileText text;
    text.bytes = jsonFileBytes (value);

    if ((juce::int64) text.bytes.getSize() > maximumBytes)
        return std::nullopt;

    // Read back as the file will be. Text that is not UTF-8 (a lone surrogate in a string
    // becomes three bytes no UTF-8 reader takes) would read as Windows-1252, garbling every
    // name beyond ASCII in the file; an infinity, or text the object does not hold, would not
    // be written back by the next save.
    bool readAsWindows1252 = false;
    JsonTextFindings findings;
    auto readBack = jsonObjectFrom (text.bytes.getData(), text.bytes.getSize(), maximumDepth, &readAsWindows1252, &findings);

    if (! readBack.has_value() || readAsWindows1252 || findings.dropsText())
        return std::nullopt;

    text.readBack = std::move (*readBack);
    return text;
}

int jsonNestingDepth (const juce::var& value, int limit)
{
    if (limit < 0)
        return 0;

    int deepest = 0;

    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = juce::jmax (deepest, jsonNestingDepth (property.value, limit - 1));
    else if (auto* array = value.getArray())
        for (const auto& element : *array)
            deepest = juce::jmax (deepest, jsonNestingDepth (element, limit - 1));
    else
        return 0;

    return deepest + 1;
}

namespace
{
    constexpr size_t writeBufferBytes = 16384;

    std::function<void (const juce::File&)> temporaryFileObserver;

    // Fills the temporary file with bytes; false when anything failed, and then the file is not
    // complete. The file comes into being with the given permission bits, so a file the user
    // keeps private is never readable by others, not even for a moment.
    bool writeWhole (const juce::TemporaryFile& temporary, std::optional<int> permissions, const juce::MemoryBlock& bytes)
    {
        const auto& file = temporary.getFile();
        platform::NewFileStream stream (file, permissions, writeBufferBytes);

        if (! stream.openedOk())
            return false;

        if (temporaryFileObserver != nullptr)
            temporaryFileObserver (file);

        return stream.write (bytes.getData(), bytes.getSize()) && stream.close();
    }

    bool replaceWithBytes (const juce::File& target, const juce::MemoryBlock& bytes)
    {
        // An empty path would become "/" followed by the file name.
        if (target == juce::File())
            return false;

        target.getParentDirectory().createDirectory();   // a failure shows as a failure to write

        // The user's file stays what it is: a link keeps leading to it, and the file at its end
        // is replaced from a temporary file in that file's own folder, so that the replacement
        // stays one rename; the file keeps its permission bits.
        const auto destination = platform::fileBehindLinks (target);

        if (! destination.has_value())
            return false;

        const juce::TemporaryFile temporary (*destination, juce::TemporaryFile::useHiddenFile);
        return writeWhole (temporary, platform::permissionsOf (*destination), bytes)
            && temporary.overwriteTargetFileWithTemporary();
    }
}

void setTemporaryFileObserver (std::function<void (const juce::File&)> observer)
{
    temporaryFileObserver = std::move (observer);
}

bool replaceWithJson (const juce::File& target, const juce::var& value)
{
    return replaceWithBytes (target, jsonFileBytes (value));
}

bool replaceWithJson (const juce::File& target, const JsonFileText& text)
{
    return replaceWithBytes (target, text.bytes);
}

bool keepBackupCopy (const juce::File& file, juce::int64 maximumBytes)
{
    const auto contents = platform::readRegularFile (file, maximumBytes);

    if (contents.outcome != platform::FileContents::Outcome::read)
        return false;

    // Made whole beside the earlier copy, which stays until the new one takes its place in one
    // step; the copy of a private file is as private as the file. A copy that cannot take that
    // place (a folder stands there) is neither tried again nor written by other means: the read
    // that asked for it goes on.
    const auto backup = file.getSiblingFile (file.getFileName() + ".bak");
    const juce::TemporaryFile temporary (backup, juce::TemporaryFile::useHiddenFile);
    return writeWhole (temporary, platform::permissionsOf (file), contents.bytes)
        && platform::moveOver (temporary.getFile(), backup);
}

} // namespace velmora
