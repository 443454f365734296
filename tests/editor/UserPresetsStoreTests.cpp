// The user presets file, read and written under a temporary HOME.
#include <FileLock.h>
#include <TextScreen.h>
#include <UserPresetsStore.h>

#include "ChangeLockSupport.h"
#include "ChildProcessSupport.h"
#include "TemporaryFileWatch.h"
#include "UserFolderSupport.h"
#include "VarSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

using namespace testsupport;
using velmora::readUserPresets;
using velmora::sanitisePresetName;
using velmora::updateUserPresets;
using velmora::writeUserPresets;

namespace
{
    // Fixture for the store's tests. Its helpers name the presets file and its copy inside
    // appDataFolder(), the same folder the store resolves for itself, as
    // TheFileSitsInTheAppDataFolder checks against getUserPresetsFile().
    class UserPresetsStore : public TemporaryHome
    {
    protected:
        juce::File presetsFile() const      { return appDataFolder().getChildFile ("UserPresets.json"); }
        // The copy the store makes of bytes it could not carry through a save. Tests compare its
        // bytes with what the file held before.
        juce::File backupFile() const       { return appDataFolder().getChildFile ("UserPresets.json.bak"); }

        // Puts raw bytes where the presets file goes, bypassing the store, so a test can set up
        // any encoding, damage or size before the store reads it.
        void write (const std::string& bytes)  { writeFile (presetsFile(), bytes); }

        // What the save native function does with a name and values.
        static juce::var save (const juce::String& name, const juce::var& values)
        {
            // Mirrors the page's save: updateUserPresets hands the lambda the presets as read, and
            // setProperty on an existing name replaces its value where it stands. The var returned
            // is what the page would be shown: the new set when the change is written, or the
            // file's set as it stands when the change is refused.
            return updateUserPresets ([&] (juce::DynamicObject& presets) { presets.setProperty (name, values); });
        }

        // The page's delete, built the same way as save. A refused delete answers the unchanged
        // set, which several tests below rely on.
        static juce::var remove (const juce::String& name)
        {
            return updateUserPresets ([&] (juce::DynamicObject& presets) { presets.removeProperty (name); });
        }
    };

    // Builds an object var from pairs in the order given. The writer keeps property order, so the
    // file texts expected below follow that order. Keys go through fromUTF8 so non-ASCII keys keep
    // their characters. The DynamicObject is reference counted and owned by the returned var.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();

        for (const auto& [key, value] : properties)
            o->setProperty (juce::Identifier (juce::String::fromUTF8 (key)), value);

        return o;
    }

    // True only for an object with no properties. A void var or an array fails, so tests can tell
    // "an empty object" apart from "nothing at all".
    bool isEmptyObject (const juce::var& v)
    {
        return v.getDynamicObject() != nullptr && v.getDynamicObject()->getProperties().isEmpty();
    }

    // Captures what the process writes on its standard error stream.
    class CapturedStandardError
    {
    public:
        // Flushes stdio first so earlier buffered output does not land in the capture. It then
        // keeps a duplicate of descriptor 2 for the destructor and points descriptor 2 at the
        // temporary file. The opened descriptor is closed after dup2, since descriptor 2 now
        // refers to the file on its own.
        CapturedStandardError()
        {
            std::fflush (stderr);
            saved = ::dup (STDERR_FILENO);
            const int fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2 (fd, STDERR_FILENO);
            ::close (fd);
        }

        // Flushes again so anything still buffered goes to the file rather than the terminal, then
        // puts the saved descriptor back on 2 and releases the duplicate.
        ~CapturedStandardError()
        {
            std::fflush (stderr);
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
        }

        // Flushes before reading so that a line still held in stdio's buffer is counted.
        std::string text() const
        {
            std::fflush (stderr);
            return contentsOf (file.getFile());
        }

    private:
        // Declared before the constructor body runs, so the temporary file exists by the time it
        // is opened as the new standard error.
        juce::TemporaryFile file;
        // Holds the duplicate of the original standard error from construction until destruction.
        int saved = -1;
    };

    // Four UTF-8 bytes for a single code point that needs a surrogate pair in UTF-16. It tests
    // pair handling in names and in UTF-16 input.
    const std::string gasp = "\xF0\x9F\x8C\xAB";   // U+1F32B, outside the BMP
}

TEST_F (UserPresetsStore, TheFileSitsInTheAppDataFolder)
{
    EXPECT_EQ (velmora::getUserPresetsFile(), presetsFile());
}

// A read with no file must not create the config folder, so a read alone leaves the disk as it
// found it.
TEST_F (UserPresetsStore, NoFileGivesAnEmptyObjectAndCreatesNothing)
{
    EXPECT_TRUE (isEmptyObject (readUserPresets()));
    EXPECT_FALSE (home.getChildFile (".config").exists());
}

//==============================================================================
TEST_F (UserPresetsStore, ASaveWritesTheFrameworksMultiLineJsonWithCrLf)
{
    // The values are given in the order velmora, mix, lowcuthz, and the expected text keeps that
    // order.
    const auto answer = save ("Halo", object ({ { "velmora", 0.5 }, { "mix", 1 }, { "lowcuthz", 120.25 } }));

    // The expected format: two-space indents, CRLF after each line and none after the final brace,
    // and a whole number written without a decimal point.
    EXPECT_EQ (contentsOf (presetsFile()), "{\r\n"
                                           "  \"Halo\": {\r\n"
                                           "    \"velmora\": 0.5,\r\n"
                                           "    \"mix\": 1,\r\n"
                                           "    \"lowcuthz\": 120.25\r\n"
                                           "  }\r\n"
                                           "}");
    EXPECT_EQ (propertyNames (answer), std::vector<std::string> { "Halo" });
    EXPECT_EQ ((double) answer["Halo"]["lowcuthz"], 120.25);
    // After a first save the folder holds the file, the lock and its queue. There is no copy,
    // since there was nothing to keep, and no temporary file is left.
    EXPECT_EQ (namesIn (appDataFolder()), (std::vector<std::string> { "UserPresets.json", "UserPresets.json.lock", "UserPresets.json.lock.queue" }));
}

TEST_F (UserPresetsStore, ResavingANameKeepsItsPlaceAndDeletingTheLastLeavesAnEmptyObject)
{
    save ("A", object ({ { "mix", 0.1 } }));
    save ("B", object ({ { "mix", 0.2 } }));
    // Saving "A" again must replace its value in place, so "A" stays ahead of "B".
    const auto answer = save ("A", object ({ { "mix", 0.9 } }));

    EXPECT_EQ (propertyNames (answer), (std::vector<std::string> { "A", "B" }));
    EXPECT_EQ ((double) answer["A"]["mix"], 0.9);

    remove ("A");
    EXPECT_EQ (propertyNames (readUserPresets()), std::vector<std::string> { "B" });

    // Deleting the last preset answers an empty object, and the file is written as an opening
    // brace, CRLF and a closing brace.
    EXPECT_TRUE (isEmptyObject (remove ("B")));
    EXPECT_EQ (contentsOf (presetsFile()), "{\r\n}");
}

TEST_F (UserPresetsStore, TheFileHasNoBareLineFeedAndKeepsTextAsRawUtf8)
{
    // The name mixes two-byte accents with a character beyond the BMP, so both UTF-8 lengths pass
    // through the writer.
    const auto name = juce::String::fromUTF8 (("Brume d'\xC3\xA9t\xC3\xA9 " + gasp).c_str());
    // The note holds LF, CRLF and a lone CR. They must come out escaped inside the string, or the
    // file would gain bare line feeds.
    save (name, object ({ { "note", "two\nlines\r\nand\rmore" }, { "mix", 0.5 } }));

    const auto bytes = contentsOf (presetsFile());
    EXPECT_TRUE (hasOnlyCrLfLineEnds (bytes)) << bytes;
    EXPECT_NE (bytes.find ("\"Brume d'\xC3\xA9t\xC3\xA9 " + gasp + "\""), std::string::npos) << bytes;
    EXPECT_EQ (bytes.find ("\\u"), std::string::npos) << bytes;

    const auto back = readUserPresets();
    // The escaped line breaks read back as the original characters, each kind kept distinct.
    EXPECT_EQ (back[juce::Identifier (name)]["note"].toString(), "two\nlines\r\nand\rmore");
}

TEST_F (UserPresetsStore, NumbersKeepTheirKindAndAtMostFifteenDecimals)
{
    // 1 shifted left by 40 is 1099511627776, beyond a 32-bit int, so the value is held as int64
    // and must be read back as int64.
    const juce::int64 large = (juce::int64) 1 << 40;
    save ("N", object ({ { "whole", 400 }, { "large", large }, { "third", 1.0 / 3.0 },
                         { "tiny", 1.0e-7 }, { "huge", 2.5e20 } }));

    const auto bytes = contentsOf (presetsFile());
    EXPECT_NE (bytes.find ("\"whole\": 400,"), std::string::npos) << bytes;
    EXPECT_NE (bytes.find ("\"large\": 1099511627776,"), std::string::npos) << bytes;
    // One third is written with fifteen decimals, and the sixteen-decimal form must not appear.
    EXPECT_NE (bytes.find ("\"third\": 0.333333333333333,"), std::string::npos) << bytes;
    EXPECT_EQ (bytes.find ("0.3333333333333333"), std::string::npos) << bytes;

    const auto n = readUserPresets()["N"];
    EXPECT_TRUE (n["whole"].isInt());
    EXPECT_TRUE (n["large"].isInt64());
    EXPECT_EQ ((juce::int64) n["large"], large);
    EXPECT_TRUE (n["tiny"].isDouble());
    EXPECT_DOUBLE_EQ ((double) n["tiny"], 1.0e-7);
    EXPECT_TRUE (n["huge"].isDouble());
    EXPECT_DOUBLE_EQ ((double) n["huge"], 2.5e20);
}

// Any valid object is returned with all its members, whatever kinds its values are. Since a save
// would keep every member, no copy is made.
TEST_F (UserPresetsStore, AValidObjectIsReturnedAsItIsWhateverItsValues)
{
    write ("{\"a\": 1, \"b\": \"text\", \"c\": [1, 2], \"d\": null, \"e\": {\"f\": {\"g\": true}}}");
    const auto presets = readUserPresets();
    EXPECT_EQ (propertyNames (presets), (std::vector<std::string> { "a", "b", "c", "d", "e" }));
    EXPECT_EQ (presets["c"].size(), 2);
    EXPECT_TRUE ((bool) presets["e"]["f"]["g"]);
    EXPECT_FALSE (backupFile().exists());
}

//==============================================================================
struct PresetsCase
{
    // Shown by PrintTo and used as the generated test's name.
    const char* name;
    std::string bytes;
    std::vector<std::string> names;   // what the read gives
    bool backedUp;                    // whether UserPresets.json.bak then holds the same bytes
};

// Lets googletest print a case by its name instead of dumping its bytes.
void PrintTo (const PresetsCase& c, std::ostream* os)  { *os << c.name; }

class PresetsContent : public UserPresetsStore, public testing::WithParamInterface<PresetsCase> {};

// Each row writes its bytes, reads once, and checks three things: the names read, that the read
// left the file byte for byte, and whether a copy of those same bytes now exists.
TEST_P (PresetsContent, ReadsAsTheTableSaysAndLeavesTheFileAlone)
{
    const auto& c = GetParam();
    write (c.bytes);

    EXPECT_EQ (propertyNames (readUserPresets()), c.names);
    EXPECT_EQ (contentsOf (presetsFile()), c.bytes);
    ASSERT_EQ (backupFile().existsAsFile(), c.backedUp);

    if (c.backedUp)
        EXPECT_EQ (contentsOf (backupFile()), c.bytes);
}

// The rows show three outcomes. An empty file reads as nothing and is not copied. Text that is not
// an object, or is too deep, or is broken, reads as nothing but is copied. Text a save would
// re-encode is read but copied. Thirty arrays inside the object read, thirty-two do not, so the
// depth limit lies between them.
INSTANTIATE_TEST_SUITE_P (Table, PresetsContent, testing::Values (
    PresetsCase { "emptyFile", "", {}, false },
    PresetsCase { "onlySpace", "  \r\n", {}, true },
    PresetsCase { "garbage", "not json", {}, true },
    PresetsCase { "array", "[]", {}, true },
    PresetsCase { "number", "42", {}, true },
    PresetsCase { "utf8", "{\"\xC3\x89t\xC3\xA9\": {}}", { "\xC3\x89t\xC3\xA9" }, false },
    PresetsCase { "utf8WithMark", "\xEF\xBB\xBF{\"A\": {}}", { "A" }, false },
    PresetsCase { "utf16LittleEndianPair", std::string ("\xFF\xFE{\0\"\0\x3C\xD8\x2B\xDF\"\0:\0{\0}\0}\0", 20), { gasp }, false },
    PresetsCase { "utf16BigEndianPair", std::string ("\xFE\xFF\0{\0\"\xD8\x3C\xDF\x2B\0\"\0:\0{\0}\0}", 20), { gasp }, false },
    PresetsCase { "utf16LonePair", std::string ("\xFF\xFE{\0\"\0\x3C\xD8\"\0:\0{\0}\0}\0", 18), {}, true },
    PresetsCase { "latin1", "{\"caf\xE9\": {}}", { "caf\xC3\xA9" }, true },
    PresetsCase { "latin1WithUtf8Mark", "\xEF\xBB\xBF{\"\x93" "caf\xE9\x94\": {}}", { "\xE2\x80\x9C" "caf\xC3\xA9\xE2\x80\x9D" }, true },
    PresetsCase { "fiftyThousandBrackets", std::string (50000, '['), {}, true },
    PresetsCase { "deepButWithinTheLimit", "{\"A\": " + std::string (30, '[') + std::string (30, ']') + "}", { "A" }, false },
    PresetsCase { "oneLevelTooDeep", "{\"A\": " + std::string (32, '[') + std::string (32, ']') + "}", {}, true },
    PresetsCase { "minusWithoutDigit", "{\"A\": {\"mix\": -x}}", {}, true },
    PresetsCase { "thirtyDigitsAndATwelveDigitExponent",
                  "{\"A\": {\"mix\": 123456789012345678901234567890, \"velmora\": 5e-123456789012}}", { "A" }, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Another editor saved the file in a Western 8-bit code page: its presets stay, the next save
// writes them back as UTF-8 beside the new one, and the bytes as they were stay in the copy.
TEST_F (UserPresetsStore, AFileInAnEightBitCodePageKeepsItsPresetsAndIsResavedAsUtf8)
{
    // Accented names in single 8-bit bytes: not valid UTF-8, so the file is read as Windows-1252.
    write ("{\r\n  \"Caf\xE9 cr\xE8me\": {\r\n    \"mix\": 0.5\r\n  }\r\n}");

    EXPECT_EQ (propertyNames (readUserPresets()), std::vector<std::string> { "Caf\xC3\xA9 cr\xC3\xA8me" });
    // The save starts from the presets as read, so the old name is kept ahead of the new one.
    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))),
               (std::vector<std::string> { "Caf\xC3\xA9 cr\xC3\xA8me", "New" }));

    EXPECT_EQ (contentsOf (presetsFile()), "{\r\n"
                                           "  \"Caf\xC3\xA9 cr\xC3\xA8me\": {\r\n"
                                           "    \"mix\": 0.5\r\n"
                                           "  },\r\n"
                                           "  \"New\": {\r\n"
                                           "    \"mix\": 1\r\n"
                                           "  }\r\n"
                                           "}");
    // The copy holds the 8-bit bytes exactly as they were before the save re-encoded them.
    EXPECT_EQ (contentsOf (backupFile()), "{\r\n  \"Caf\xE9 cr\xE8me\": {\r\n    \"mix\": 0.5\r\n  }\r\n}");
}

// UTF-8 but for one byte an 8-bit editor wrote: the whole file reads as Windows-1252, so the
// UTF-8 names read as two characters per accent, and a save writes them back so, for good.
// The bytes the user had are kept before that, and the copy outlives later saves.
TEST_F (UserPresetsStore, AFileOfUtf8WithOneEightBitByteKeepsItsBytesInTheCopy)
{
    // Valid UTF-8 except for one single-byte accent in the last name, so the whole file fails
    // UTF-8 and is decoded as Windows-1252.
    const std::string mixed = "{\r\n"
                              "  \"Caf\xC3\xA9\": {\r\n    \"mix\": 0.5\r\n  },\r\n"
                              "  \"Nuit \xC3\xA9toil\xC3\xA9" "e\": {\r\n    \"mix\": 0.25\r\n  },\r\n"
                              "  \"Ol\xE9\": {\r\n    \"mix\": 1\r\n  }\r\n"
                              "}";
    write (mixed);

    // Each two-byte UTF-8 accent in the first names reads as two characters. Only the last name,
    // whose byte really was 8-bit, comes out as intended.
    const std::vector<std::string> asRead { "Caf\xC3\x83\xC2\xA9", "Nuit \xC3\x83\xC2\xA9toil\xC3\x83\xC2\xA9" "e", "Ol\xC3\xA9" };
    EXPECT_EQ (propertyNames (readUserPresets()), asRead);

    auto afterSave = asRead;
    afterSave.push_back ("New");
    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), afterSave);
    EXPECT_NE (contentsOf (presetsFile()), mixed);
    // The copy made at the read still holds the mixed bytes, so the user's original can be
    // recovered after the save.
    EXPECT_EQ (contentsOf (backupFile()), mixed);

    // Now UTF-8 throughout: read and saved again, it leaves the copy as it was.
    EXPECT_EQ (propertyNames (remove ("New")), asRead);
    // The file is now valid UTF-8 that a save keeps unchanged, so no new copy is made and the
    // mixed bytes stay in the copy.
    EXPECT_EQ (contentsOf (backupFile()), mixed);
    // The lock and queue are present because saves ran. The copy sits beside them.
    EXPECT_EQ (namesIn (appDataFolder()), (std::vector<std::string> { "UserPresets.json", "UserPresets.json.bak", "UserPresets.json.lock", "UserPresets.json.lock.queue" }));
}

// The copy of a private file is as private, from the moment its temporary file exists.
TEST_F (UserPresetsStore, TheCopyOfAPrivateFileIsAsPrivate)
{
    // With a usual umask, a plainly created file would be 0644. The test proves the copy takes the
    // original's 0600 instead.
    const ScopedUmask usualMask (022);

    // One file that is re-encoded and one that is unusable: both paths make a copy.
    for (const std::string bytes : { "{\"Ol\xE9\": {}}", "not json" })
    {
        SCOPED_TRACE (bytes);
        write (bytes);
        ASSERT_EQ (::chmod (presetsFile().getFullPathName().toRawUTF8(), 0600), 0);

        // Records every temporary file that appears. A single sighting at 0600 and size zero means
        // the private bits were set before any byte was written.
        const TemporaryFileWatch watch;
        readUserPresets();

        ASSERT_EQ (watch.sightings.size(), 1u);
        EXPECT_EQ (watch.sightings.front().permissions, 0600);
        EXPECT_EQ (watch.sightings.front().size, 0);
        EXPECT_EQ (permissionsOf (backupFile()), 0600);
        EXPECT_EQ (contentsOf (backupFile()), bytes);
        // Only the file and its copy: a read creates no lock or queue, unlike a save.
        EXPECT_EQ (namesIn (appDataFolder()), (std::vector<std::string> { "UserPresets.json", "UserPresets.json.bak" }));
    }
}

TEST_F (UserPresetsStore, AFileNotInUtf8WhoseCopyFailsIsReadButNeverReplaced)
{
    const std::string eightBit = "{\"Ol\xE9\": {\"mix\": 1}}";
    write (eightBit);
    // The copy's path is a non-empty folder, so making the copy fails.
    ASSERT_TRUE (backupFile().getChildFile ("in the way").create());   // the copy cannot replace a full folder

    const std::vector<std::string> mine { "Ol\xC3\xA9" };
    // The read still gives the presets, decoded from Windows-1252.
    EXPECT_EQ (propertyNames (readUserPresets()), mine);
    // With no copy possible, the save is refused and answers the presets as read, without "New".
    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), mine);
    EXPECT_EQ (propertyNames (remove (juce::String::fromUTF8 ("Ol\xC3\xA9"))), mine);
    // Writing directly is refused as well, and the 8-bit bytes stay on disk.
    writeUserPresets (object ({ { "New", object ({ { "mix", 1 } }) } }));
    EXPECT_EQ (contentsOf (presetsFile()), eightBit);

    ASSERT_TRUE (backupFile().deleteRecursively());
    // Once the folder is gone, the same save copies the old bytes first and then writes both
    // presets.
    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), (std::vector<std::string> { "Ol\xC3\xA9", "New" }));
    EXPECT_EQ (contentsOf (backupFile()), eightBit);
}

//==============================================================================
// Text beside the object read, which a save would drop: its bytes are in the copy from the read
// on, before any save, and the presets read are those the framework's parser gives.
struct DroppedTextCase
{
    // Shown by PrintTo and used as the generated test's name.
    const char* name;
    std::string bytes;
    std::vector<std::string> names;   // what the read gives
    bool backedUp;                    // whether UserPresets.json.bak then holds the same bytes
};

void PrintTo (const DroppedTextCase& c, std::ostream* os)  { *os << c.name; }

class PresetsTextASaveWouldDrop : public UserPresetsStore, public testing::WithParamInterface<DroppedTextCase> {};

// Reads, saves, then reads again. The copy, if any, must have been made by the first read and be
// unchanged by the save.
TEST_P (PresetsTextASaveWouldDrop, IsKeptInTheCopyBeforeTheSave)
{
    const auto& c = GetParam();
    write (c.bytes);

    EXPECT_EQ (propertyNames (readUserPresets()), c.names);
    EXPECT_EQ (contentsOf (presetsFile()), c.bytes) << "a read never changes the file";
    ASSERT_EQ (backupFile().existsAsFile(), c.backedUp);

    auto afterSave = c.names;
    afterSave.push_back ("New");
    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), afterSave);
    EXPECT_EQ (propertyNames (readUserPresets()), afterSave);
    ASSERT_EQ (backupFile().existsAsFile(), c.backedUp);

    if (c.backedUp)
        EXPECT_EQ (contentsOf (backupFile()), c.bytes);
}

// Rows: a second object after the first, even after a zero byte, is dropped by the parser. A
// repeated name keeps one entry. A number beyond any double would be written differently. Trailing
// white space alone loses nothing and needs no copy.
INSTANTIATE_TEST_SUITE_P (Table, PresetsTextASaveWouldDrop, testing::Values (
    DroppedTextCase { "twoJoinedFiles", "{\"Mine\":{\"mix\":0.5}}\r\n{\"From laptop\":{\"mix\":0.25}}\r\n", { "Mine" }, true },
    DroppedTextCase { "secondObjectAfterAZero", std::string ("{\"Mine\":{\"mix\":0.5}}") + '\0' + "{\"From laptop\":{\"mix\":0.25}}",
                      { "Mine" }, true },
    DroppedTextCase { "samePresetTwice", "{\"A\":{\"mix\":0.1},\"A\":{\"mix\":0.9}}", { "A" }, true },
    DroppedTextCase { "sameValueTwiceInAPreset", "{\"A\":{\"mix\":0.1,\"velmora\":1,\"mix\":0.9}}", { "A" }, true },
    DroppedTextCase { "aValueBeyondAnyDouble", "{\"A\":{\"mix\":1e999,\"velmora\":0.5}}", { "A" }, true },
    DroppedTextCase { "onlyWhiteSpaceAfter", "{\"Mine\":{\"mix\":0.5}}\r\n\r\n \t", { "Mine" }, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UserPresetsStore, AFileASaveWouldCutShortWhoseCopyFailsIsReadButNeverReplaced)
{
    // Two objects one after another: the parser keeps only the first, so a save would lose the
    // second.
    const std::string joined = "{\"Mine\":{\"mix\":0.5}}\r\n{\"From laptop\":{\"mix\":0.25}}\r\n";
    write (joined);
    // The copy's path is a non-empty folder, so making the copy fails.
    ASSERT_TRUE (backupFile().getChildFile ("in the way").create());   // the copy cannot replace a full folder

    const std::vector<std::string> mine { "Mine" };
    // The read gives the first object's presets.
    EXPECT_EQ (propertyNames (readUserPresets()), mine);
    // Without a copy, save, delete and a direct write are all refused, and the joined bytes stay.
    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), mine);
    EXPECT_EQ (propertyNames (remove ("Mine")), mine);
    writeUserPresets (object ({ { "New", object ({ { "mix", 1 } }) } }));
    EXPECT_EQ (contentsOf (presetsFile()), joined);
}

// The framework alone reads such a zero as infinity, which a save writes as null.
TEST_F (UserPresetsStore, AZeroWithALargeExponentReadsAsZeroAndIsSavedAsZero)
{
    // A zero mantissa with an exponent past the double range is still zero.
    write ("{\"Zero\":{\"mix\":0e400}}");
    const auto read = readUserPresets()["Zero"]["mix"];
    EXPECT_TRUE (read.isDouble());
    EXPECT_EQ ((double) read, 0.0);

    save ("New", object ({ { "mix", 1 } }));
    const auto bytes = contentsOf (presetsFile());
    // The value read as 0.0 must not be written as null.
    EXPECT_EQ (bytes.find ("null"), std::string::npos) << bytes;

    const auto saved = juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()))["Zero"]["mix"];
    // Zero may come back as int or double. Either way its value must be zero.
    EXPECT_TRUE (saved.isDouble() || saved.isInt()) << bytes;
    EXPECT_EQ ((double) saved, 0.0);
    // The zero writes and reads back as the same value, so the file needs no copy.
    EXPECT_FALSE (backupFile().exists());
}

TEST_F (UserPresetsStore, DeepNestingIsRefusedBeforeItCanExhaustAStack)
{
    // 50000 levels of arrays, far past the depth limit the table shows.
    const auto deep = "{\"A\": " + std::string (50000, '[') + std::string (50000, ']') + "}";
    write (deep);

    juce::var presets;
    // Runs the read on a reduced stack: refusing the depth early must not recurse through every
    // level.
    runOnASmallStack ([&] { presets = readUserPresets(); });
    EXPECT_TRUE (isEmptyObject (presets));
    // A file refused for its depth is copied, like any other unusable file.
    EXPECT_EQ (contentsOf (backupFile()), deep);
}

TEST_F (UserPresetsStore, OverflowingNumbersReadAsTheDoublesTheyStandFor)
{
    // Three numbers past double range: a 30-digit integer, an exponent that underflows, and a
    // negative exponent that overflows.
    write ("{\"A\": {\"mix\": 123456789012345678901234567890, \"velmora\": 5e-123456789012, \"shimmer\": -1E+999999999999}}");
    const auto a = readUserPresets()["A"];
    // The 30-digit integer becomes its nearest double rather than an error.
    EXPECT_DOUBLE_EQ ((double) a["mix"], 123456789012345678901234567890.0);
    // A negative twelve-digit exponent underflows to zero.
    EXPECT_EQ ((double) a["velmora"], 0.0);
    // An overflowing negative exponent reads as negative infinity.
    EXPECT_EQ ((double) a["shimmer"], -std::numeric_limits<double>::infinity());
}

TEST_F (UserPresetsStore, EachUnusableFileReplacesTheEarlierCopy)
{
    // Each read of an unusable file copies it. The second read overwrites the first copy, so the
    // copy always holds the latest unusable bytes.
    write ("first unusable");
    readUserPresets();
    write ("[\"second\"]");
    readUserPresets();
    EXPECT_EQ (contentsOf (backupFile()), "[\"second\"]");
}

TEST_F (UserPresetsStore, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsReportedAndKept)
{
    const std::string object = "{\"A\": {\"mix\": 0.5}}";
    // Pads the object with trailing spaces to exactly `size` bytes. The size must be at least the
    // object's length.
    const auto padded = [&] (size_t size) { return object + std::string (size - object.size(), ' '); };

    // A file of exactly the limit is read.
    write (padded (4194304));
    EXPECT_EQ (propertyNames (readUserPresets()), std::vector<std::string> { "A" });

    write (padded (4194305));
    // The diagnostic is read inside the scope, before the destructor restores standard error.
    std::string diagnostics;
    juce::var presets;
    {
        const CapturedStandardError captured;
        presets = readUserPresets();
        diagnostics = captured.text();
    }

    EXPECT_TRUE (isEmptyObject (presets));
    // A refused size gets exactly one line on standard error, naming the full path and the byte
    // count.
    EXPECT_EQ (diagnostics, "[Velmora] " + presetsFile().getFullPathName().toStdString() + " ignore : 4194305 octets\n");
    EXPECT_EQ (presetsFile().getSize(), 4194305);
    // A file too large to read is left as it is and is not copied.
    EXPECT_FALSE (backupFile().exists());
}

TEST_F (UserPresetsStore, AFolderOrAFifoInTheFilesPlaceGivesAnEmptyObjectWithoutCopy)
{
    // A folder at the file's path reads as an empty object and is not copied.
    ASSERT_TRUE (presetsFile().createDirectory());
    EXPECT_TRUE (isEmptyObject (readUserPresets()));
    EXPECT_FALSE (backupFile().exists());

    ASSERT_TRUE (presetsFile().deleteRecursively());
    // A FIFO opened for reading can wait for a writer. The read must return without one.
    ASSERT_TRUE (makeFifo (presetsFile()));

    juce::var presets;
    EXPECT_TRUE (returnsWithoutBlocking (presetsFile(), [&] { presets = readUserPresets(); }));
    EXPECT_TRUE (isEmptyObject (presets));
    EXPECT_FALSE (backupFile().exists());
}

//==============================================================================
// A file that could not be read and exists nowhere else is never replaced by the near-empty set
// that a save or a delete would start from.
TEST_F (UserPresetsStore, ATooLargeFileIsNeverReplaced)
{
    // One byte over the limit, with a real preset at its head.
    const std::string large = "{\"Mine\": {\"mix\": 0.5}}" + std::string (4194304, ' ');
    write (large);

    // Swallows the size diagnostics that each refused read prints.
    const CapturedStandardError quiet;
    // Save and delete both start from a read that refused the file, so each answers an empty
    // object and writes nothing.
    EXPECT_TRUE (isEmptyObject (save ("New", object ({ { "mix", 1 } }))));
    EXPECT_TRUE (isEmptyObject (remove ("Mine")));
    writeUserPresets (object ({ { "New", object ({ { "mix", 1 } }) } }));

    // The too-large file survives unchanged; starting from the empty set would have erased it.
    EXPECT_EQ (contentsOf (presetsFile()), large);
}

TEST_F (UserPresetsStore, AnUnusableFileWhoseCopyFailsIsNeverReplaced)
{
    // Truncated JSON: an unusable file.
    const std::string damaged = "{\"Mine\": {\"mix\": 0.5}";   // cut short
    write (damaged);
    // The copy's path is a non-empty folder, so making the copy fails.
    ASSERT_TRUE (backupFile().getChildFile ("in the way").create());   // the copy cannot replace a full folder

    // An unusable file that cannot be copied blocks save, delete and direct writes alike.
    EXPECT_TRUE (isEmptyObject (save ("New", object ({ { "mix", 1 } }))));
    EXPECT_TRUE (isEmptyObject (remove ("Mine")));
    writeUserPresets (object ({ { "New", object ({ { "mix", 1 } }) } }));
    EXPECT_EQ (contentsOf (presetsFile()), damaged);

    // Once the copy can be made, the next save goes ahead and the old bytes are kept in it.
    ASSERT_TRUE (backupFile().deleteRecursively());
    // Once a copy can be made, the save starts from an empty set and the damaged bytes go into the
    // copy.
    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), std::vector<std::string> { "New" });
    EXPECT_EQ (contentsOf (backupFile()), damaged);
}

TEST_F (UserPresetsStore, AnUnusableFileThatWasCopiedIsReplacedByTheNextSave)
{
    write ("[\"not presets\"]");
    // This read copies the array, so the file now exists elsewhere.
    EXPECT_TRUE (isEmptyObject (readUserPresets()));

    // Having been copied, the unusable file may be replaced by a direct write.
    writeUserPresets (object ({ { "New", object ({ { "mix", 1 } }) } }));
    EXPECT_EQ (propertyNames (readUserPresets()), std::vector<std::string> { "New" });
    EXPECT_EQ (contentsOf (backupFile()), "[\"not presets\"]");
}

TEST_F (UserPresetsStore, OnlyAnObjectTheReaderCanReadIsWritten)
{
    write ("{\"Mine\": {}}");

    // A void var and an array are not objects, so neither is written.
    writeUserPresets (juce::var());
    writeUserPresets (juce::var (juce::Array<juce::var> { 1, 2 }));

    // Forty nested objects, beyond the depth the reader accepts, so the reader would refuse what
    // the writer produced.
    juce::var deep = object ({});
    for (int i = 0; i < 40; ++i)
        deep = object ({ { "x", deep } });

    writeUserPresets (deep);
    // Saving the deep value is refused too, and the answer is the file's own set.
    EXPECT_EQ (propertyNames (save ("Deep", deep)), std::vector<std::string> { "Mine" });
    EXPECT_EQ (contentsOf (presetsFile()), "{\"Mine\": {}}");
}

// What the reader would refuse is never written: the page would lose every preset, and the
// user every way back, since a delete starts from the file it cannot read.
TEST_F (UserPresetsStore, ASaveIsWrittenUpToTheSizeLimitAndRefusedBeyondIt)
{
    const std::string mine = "{\"Mine\": {\"mix\": 0.5}}";
    const auto big = [] (size_t padding) { return object ({ { "note", juce::String::repeatedString ("p", (int) padding) } }); };

    // The written size grows byte for byte with an ASCII value.
    write (mine);
    // A save with a one-character note gives the file's size at that padding.
    save ("Big", big (1));
    const auto sizeWithOne = (size_t) presetsFile().getSize();
    // Each extra ASCII character adds one byte, so the padding for a target size is the target
    // minus sizeWithOne plus one. For example, if sizeWithOne were 60, a target of 4194304 would
    // take 4194245 characters.
    const auto paddingFor = [&] (size_t fileSize) { return fileSize - sizeWithOne + 1; };

    // One byte under the limit and exactly at it: both must be written to that exact size.
    for (const size_t target : { (size_t) 4194303, (size_t) 4194304 })
    {
        write (mine);
        EXPECT_EQ (propertyNames (save ("Big", big (paddingFor (target)))), (std::vector<std::string> { "Mine", "Big" }));
        EXPECT_EQ ((size_t) presetsFile().getSize(), target);
        // A file this large must keep the CRLF format throughout.
        EXPECT_TRUE (hasOnlyCrLfLineEnds (contentsOf (presetsFile())));
    }

    write (mine);
    // One byte over the limit: the save is refused and answers the set without "Big".
    EXPECT_EQ (propertyNames (save ("Big", big (paddingFor (4194305)))), std::vector<std::string> { "Mine" });
    writeUserPresets (object ({ { "Mine", object ({ { "mix", 0.5 } }) }, { "Big", big (paddingFor (4194305)) } }));
    EXPECT_TRUE (contentsOf (presetsFile()) == mine);
    // The refused writes leave no copy and no temporary file.
    EXPECT_EQ (namesIn (appDataFolder()), (std::vector<std::string> { "UserPresets.json", "UserPresets.json.lock", "UserPresets.json.lock.queue" }));

    // A delete still goes through.
    EXPECT_TRUE (isEmptyObject (remove ("Mine")));
    EXPECT_TRUE (isEmptyObject (readUserPresets()));
}

//==============================================================================
// Every file of the page's presets that the writer writes within the size limit reads back
// whole, however many presets their names leave room for: the page saves eight values, here
// at their shortest, so that as many presets as possible fill the file.
enum class NameKind { shortest, latin40, beyondLatin40, fourBytes40 };

// Prints the kind as its number, for googletest's messages.
void PrintTo (NameKind kind, std::ostream* os)  { *os << (int) kind; }

// Fills the file to the size limit with the shortest presets possible, for each kind of name, and
// checks that it reads back whole.
class AFullPresetsFile : public UserPresetsStore, public testing::WithParamInterface<NameKind>
{
protected:
    // The i-th of distinct names of the kind, each as sanitisePresetName leaves it.
    static std::vector<juce::String> names (NameKind kind, int count)
    {
        // Distinct names, none changed by sanitisePresetName, up to `count`.
        std::vector<juce::String> result;

        if (kind == NameKind::shortest)
        {
            // One byte, then two (one character of two bytes, or two ASCII characters), then
            // three; a name never begins or ends with white space.
            std::vector<juce::juce_wchar> ascii;

            // The printable ASCII from '!' to '~', with no space, so none of these names can start
            // or end with white space.
            for (juce::juce_wchar c = '!'; c <= '~'; ++c)
                ascii.push_back (c);

            for (auto c : ascii)
                result.push_back (juce::String::charToString (c));

            // Code points 0xA1 to 0x7FF each take two UTF-8 bytes, giving 1887 two-byte names
            // alongside the 8836 two-letter ones.
            for (juce::juce_wchar c = 0xA1; c <= 0x7FF; ++c)
                result.push_back (juce::String::charToString (c));

            for (auto a : ascii)
                for (auto b : ascii)
                    result.push_back (juce::String::charToString (a) + juce::String::charToString (b));

            // Three-letter names only as far as the count needs, since 94 cubed is far more than
            // any file can hold.
            for (auto a : ascii)
                for (auto b : ascii)
                    for (auto c : ascii)
                        if ((int) result.size() < count)
                            result.push_back (juce::String::charToString (a) + juce::String::charToString (b) + juce::String::charToString (c));
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                if (kind == NameKind::latin40)
                {
                    // 32 characters of fixed text and eight zero-padded digits make exactly 40.
                    result.push_back ("Preset with a long name, number " + juce::String (i).paddedLeft ('0', 8));
                }
                else if (kind == NameKind::fourBytes40)
                {
                    // 40 characters of four bytes each, the longest a name can be written, all
                    // alike but for the last two, which spell i.
                    juce::juce_wchar text[41] {};

                    // The first 38 characters are all 0x1F32B. The last two add the low and the
                    // next byte of i to 0x1F300, giving distinct names for every i below 65536,
                    // all beyond the BMP.
                    for (int j = 0; j < 40; ++j)
                        text[j] = (juce::juce_wchar) (0x1F300 + (j < 38 ? 0x2B : (i >> (8 * (j - 38))) & 0xFF));

                    // The juce::String is built from the zero-terminated UTF-32 array.
                    result.push_back (juce::String (juce::CharPointer_UTF32 (text)));
                }
                else
                {
                    // 39 CJK characters, the first four spelling i, and one beyond the BMP.
                    juce::juce_wchar text[41] {};

                    // Every code point falls in 0x4E00 to 0x4FFF, so each takes three UTF-8 bytes.
                    // The first four carry i's bytes, in 0x4E00 to 0x4EFF, and the rest sit above
                    // 0x4F00, so the two groups never overlap.
                    for (int j = 0; j < 39; ++j)
                        text[j] = (juce::juce_wchar) (0x4E00 + (j < 4 ? (i >> (8 * j)) & 0xFF : 0x100 + j));

                    // Adds a four-byte character, making 121 UTF-8 bytes in 40 code points.
                    text[39] = 0x1F32B;
                    result.push_back (juce::String (juce::CharPointer_UTF32 (text)));
                }
            }
        }

        // The loops for the shortest kind add more names than asked for, so the list is trimmed to
        // `count`.
        result.resize (std::min (result.size(), (size_t) count));
        return result;
    }
};

TEST_P (AFullPresetsFile, ReadsBackWhole)
{
    constexpr juce::int64 limit = 4194304;

    auto* values = new juce::DynamicObject();
    const juce::var valuesVar (values);

    // Eight values, each the single digit 0, make each preset's body as short as it can be.
    for (const auto* id : { "velmora", "pulsation", "shimmer", "mix", "lowcuthz", "lowcuton", "highcuthz", "highcuton" })
        values->setProperty (id, 0);

    // The file of one preset of a one-byte name: its braces take 4 bytes, the preset the
    // fewest any preset can take.
    writeUserPresets (object ({ { "a", valuesVar } }));
    // A one-byte name's file is its braces plus the smallest preset, less the comma it does
    // without. This pins down what smallestWrittenPresetBytes counts.
    ASSERT_EQ (presetsFile().getSize(), (juce::int64) (4 + velmora::smallestWrittenPresetBytes - 1));
    const auto bytesOf = [] (const juce::String& name)   // a quote and a backslash are written escaped
    {
        // The smallest preset less its one-byte name, plus this name's UTF-8 bytes, plus one byte
        // for each quote or backslash, which are written escaped. For the name "a" it is exactly
        // smallestWrittenPresetBytes; for a lone quote, one more.
        return (juce::int64) (velmora::smallestWrittenPresetBytes - 1 + name.getNumBytesAsUTF8())
             + name.length() - name.removeCharacters ("\"\\").length();
    };

    ASSERT_TRUE (presetsFile().deleteFile());

    // As many presets as fit, in an order of no sort.
    const auto candidates = names (GetParam(), velmora::largestPresetsFileCount + 1);
    std::vector<juce::String> kept;
    // The braces take 4 bytes. Counting every preset with its comma adds one byte too many, since
    // the last has none, so the size starts at 3.
    juce::int64 size = 4 - 1;   // the braces, less the comma that the last preset does without

    for (const auto& name : candidates)
    {
        // Each name must already be as sanitising leaves it, so the store writes it unchanged.
        ASSERT_EQ (sanitisePresetName (name), name);

        // Stops at the first name that would push the file past the limit.
        if (size + bytesOf (name) > limit)
            break;

        size += bytesOf (name);
        kept.push_back (name);
    }

    ASSERT_LT ((size_t) kept.size(), candidates.size()) << "the names ran out before the file was full";
    // Confirms that the first name left out really would not fit, so the file is as full as these
    // names allow.
    EXPECT_GT (size + bytesOf (candidates[kept.size()]), limit);
    // A fixed seed keeps the order reproducible while showing that no sorted order is needed.
    std::shuffle (kept.begin(), kept.end(), std::mt19937 (3));

    // All but the last through the writer, the last through a save, as the page makes it.
    auto* all = new juce::DynamicObject();
    const juce::var allVar (all);

    for (size_t i = 0; i + 1 < kept.size(); ++i)
        all->setProperty (kept[i], valuesVar);

    writeUserPresets (allVar);
    // The writer alone must already produce a file that reads back with every preset.
    ASSERT_EQ (readUserPresets().getDynamicObject()->getProperties().size(), (int) kept.size() - 1);

    // The expected set gains the last preset the same way the save adds it.
    all->setProperty (kept.back(), valuesVar);
    const auto answer = save (kept.back(), valuesVar);

    // The file after the last save has exactly the computed size, at or under the limit.
    EXPECT_EQ (presetsFile().getSize(), size);
    EXPECT_EQ (juce::JSON::toString (answer), juce::JSON::toString (allVar));
    EXPECT_EQ (juce::JSON::toString (readUserPresets()), juce::JSON::toString (allVar));
    // Every preset survives a read and save unchanged, so no copy is made.
    EXPECT_FALSE (backupFile().exists());
}

INSTANTIATE_TEST_SUITE_P (Names, AFullPresetsFile, testing::Values (NameKind::shortest, NameKind::latin40, NameKind::beyondLatin40,
                                                                     NameKind::fourBytes40),
    [] (const auto& info)
    {
        switch (info.param)
        {
            case NameKind::shortest:        return std::string ("Shortest");
            case NameKind::latin40:         return std::string ("FortyLatinLetters");
            case NameKind::beyondLatin40:   return std::string ("FortyCharactersBeyondLatin");
            case NameKind::fourBytes40:     return std::string ("FortyCharactersOfFourBytesAlikeButTheLastTwo");
        }

        // Reached only for a value outside the four listed, to give the lambda a return on every
        // path.
        return std::string();
    });

TEST_F (UserPresetsStore, ASaveOfMoreMembersThanTheReaderTakesIsRefused)
{
    write ("{\"Mine\": {}}");

    auto* many = new juce::DynamicObject();
    const juce::var values (many);

    // One more member than maxJsonObjectMembers, so the reader would refuse the saved file.
    for (int i = 0; i <= velmora::maxJsonObjectMembers; ++i)
        many->setProperty ("k" + juce::String (i), 0);

    // The save is refused and the file keeps its bytes.
    EXPECT_EQ (propertyNames (save ("Many", values)), std::vector<std::string> { "Mine" });
    EXPECT_EQ (contentsOf (presetsFile()), "{\"Mine\": {}}");

    // A hundred fewer, with the two names, stay within what the reader takes.
    for (int i = 0; i < 100; ++i)
        many->removeProperty ("k" + juce::String (i));

    EXPECT_EQ (propertyNames (save ("Many", values)), (std::vector<std::string> { "Mine", "Many" }));
    // The loop made max+1 members; removing 100 leaves max-99, all read back.
    EXPECT_EQ (readUserPresets()["Many"].getDynamicObject()->getProperties().size(), velmora::maxJsonObjectMembers - 99);
}

//==============================================================================
// The writer's 15 places make the two largest doubles of each sign 1.797693134862316e308, a
// number beyond any double: written so, it would read back as an infinity, and the save after
// would write null. They are written as the largest double those places keep finite.
namespace
{
    constexpr double largest = std::numeric_limits<double>::max();
    // The double just below the largest, the other value the fifteen places round past the range.
    const double belowLargest = std::nextafter (largest, 0.0);

    // The double nearest to a number's text (strtod rounds correctly).
    double nearestDouble (const std::string& number)
    {
        // Takes the number's text as C's strtod parses it, with no check on the end of the parse.
        return std::strtod (number.c_str(), nullptr);
    }
}

TEST_F (UserPresetsStore, ADoubleTheWritersPlacesWouldTakeBeyondAnyDoubleIsSavedAsTheLargestTheyKeep)
{
    write ("{\"Mine\": {}}");
    // The double nearest to the fifteen-place text just below the rounded-up form. It must be
    // finite to stand in for the largest values.
    const auto keptAs = nearestDouble ("1.797693134862315e308");
    ASSERT_TRUE (std::isfinite (keptAs));

    // The largest double, the one just below it, and both of their negatives.
    for (const double v : { largest, belowLargest, -largest, -belowLargest })
    {
        SCOPED_TRACE (v);
        const auto answer = save ("Huge", object ({ { "mix", v } }));

        EXPECT_EQ (propertyNames (answer), (std::vector<std::string> { "Mine", "Huge" }));
        // The answer already holds the replacement value, with the sign kept by copysign.
        EXPECT_EQ ((double) answer["Huge"]["mix"], std::copysign (keptAs, v));
        EXPECT_EQ ((double) readUserPresets()["Huge"]["mix"], std::copysign (keptAs, v));

        const auto bytes = contentsOf (presetsFile());
        // The file text shows the fifteen-place form with its sign.
        EXPECT_NE (bytes.find (v > 0 ? "\"mix\": 1.797693134862315e308" : "\"mix\": -1.797693134862315e308"), std::string::npos) << bytes;
        // The file held only an empty preset before, so there was nothing to copy.
        EXPECT_FALSE (backupFile().exists()) << "the file held nothing a save changes";
    }

    // A large value that reads back as itself is kept.
    EXPECT_EQ (propertyNames (save ("Large", object ({ { "mix", 1.0e300 } }))), (std::vector<std::string> { "Mine", "Huge", "Large" }));
    EXPECT_DOUBLE_EQ ((double) readUserPresets()["Large"]["mix"], 1.0e300);
}

// A file holding such a double, from a hand edit or another program: it reads as that double,
// its bytes are kept in the copy, since a save writes another number, and every save works
// and keeps every preset. Doubles below those two are saved as the writer writes any number.
struct LargeNumberCase
{
    const char* name;
    std::string number;    // as the file gives it
    bool backedUp;         // whether UserPresets.json.bak then holds the file's bytes
    std::string saved;     // as the next save writes it
};

// Prints the case by name.
void PrintTo (const LargeNumberCase& c, std::ostream* os)  { *os << c.name; }

class PresetsNearTheLargestDouble : public UserPresetsStore, public testing::WithParamInterface<LargeNumberCase> {};

TEST_P (PresetsNearTheLargestDouble, ReadKeepTheFileInTheCopyWhenASaveChangesThemAndNeverBlockASave)
{
    const auto& c = GetParam();
    // "Mine" sits beside the large number to prove that every save keeps the other presets.
    const auto bytes = "{\"Big\": {\"mix\": " + c.number + "}, \"Mine\": {\"mix\": 0.5}}";
    write (bytes);

    const auto read = readUserPresets();
    EXPECT_EQ (propertyNames (read), (std::vector<std::string> { "Big", "Mine" }));
    ASSERT_TRUE (read["Big"]["mix"].isDouble());
    // The read gives the double nearest the file's text, never an infinity.
    EXPECT_EQ ((double) read["Big"]["mix"], nearestDouble (c.number));
    EXPECT_TRUE (std::isfinite ((double) read["Big"]["mix"]));
    EXPECT_EQ (contentsOf (presetsFile()), bytes) << "a read never changes the file";
    // Whether a copy exists is decided at the read, before any save.
    ASSERT_EQ (backupFile().existsAsFile(), c.backedUp);

    const auto answer = save ("Newer", object ({ { "mix", 1 } }));
    EXPECT_EQ (propertyNames (answer), (std::vector<std::string> { "Big", "Mine", "Newer" }));

    const auto written = contentsOf (presetsFile());
    // The saved number is followed directly by CRLF: it is the last value of its preset.
    EXPECT_NE (written.find ("\"mix\": " + c.saved + "\r\n"), std::string::npos) << written;

    const auto savedValue = nearestDouble (c.saved);
    ASSERT_TRUE (std::isfinite (savedValue));
    // The save's answer already holds what was written, not the value read.
    EXPECT_EQ ((double) answer["Big"]["mix"], savedValue);

    // What was written reads back as what the save answered, and a second save leaves it so:
    // the file now holds nothing that a save would change.
    const auto again = save ("Newest", object ({ { "mix", 2 } }));
    EXPECT_EQ (propertyNames (again), (std::vector<std::string> { "Big", "Mine", "Newer", "Newest" }));
    EXPECT_EQ ((double) again["Big"]["mix"], savedValue);
    EXPECT_EQ ((double) readUserPresets()["Big"]["mix"], savedValue);
    EXPECT_EQ ((double) readUserPresets()["Mine"]["mix"], 0.5);
    // The second save neither makes a copy nor replaces the first one.
    ASSERT_EQ (backupFile().existsAsFile(), c.backedUp);

    if (c.backedUp)
        EXPECT_EQ (contentsOf (backupFile()), bytes);
}

// Rows marked true are the numbers whose double a save would change, so their bytes are copied.
// The all-digits row writes the largest double as a 309-digit integer. The false rows either match
// the writer's output or need no copy.
INSTANTIATE_TEST_SUITE_P (Table, PresetsNearTheLargestDouble, testing::Values (
    LargeNumberCase { "largest", "1.7976931348623157e308", true, "1.797693134862315e308" },
    LargeNumberCase { "belowTheLargest", "1.7976931348623155e308", true, "1.797693134862315e308" },
    LargeNumberCase { "largestNegative", "-1.7976931348623157e308", true, "-1.797693134862315e308" },
    LargeNumberCase { "belowTheLargestNegative", "-1.7976931348623155E+308", true, "-1.797693134862315e308" },
    LargeNumberCase { "largestInAllItsDigits", "17976931348623157" + std::string (292, '0'), true, "1.797693134862315e308" },
    LargeNumberCase { "largestKeptFinite", "1.7976931348623153e308", false, "1.797693134862315e308" },
    LargeNumberCase { "largestKeptFiniteNegative", "-1.7976931348623153e308", false, "-1.797693134862315e308" },
    LargeNumberCase { "asTheWriterWritesIt", "1.797693134862315e308", false, "1.797693134862315e308" },
    LargeNumberCase { "asTheWriterWritesItNegative", "-1.797693134862315e308", false, "-1.797693134862315e308" },
    LargeNumberCase { "shorter", "1.79e308", false, "1.79e308" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A string of the page's holding a surrogate on its own (or a pair given as two characters)
// would be written as bytes that are not UTF-8; the next read would take the whole file as
// Windows-1252 and garble every other name beyond ASCII. Such a save is refused.
enum class SurrogatePlace { name, valueKey, stringValue };

struct SurrogateCase
{
    const char* name;
    SurrogatePlace place;
    // Inserted between 'A' and 'B' as UTF-32 units, one of which may be a lone surrogate.
    std::vector<juce::juce_wchar> units;
};

// Prints the case by name.
void PrintTo (const SurrogateCase& c, std::ostream* os)  { *os << c.name; }

class PresetsWithALoneSurrogate : public UserPresetsStore, public testing::WithParamInterface<SurrogateCase> {};

TEST_P (PresetsWithALoneSurrogate, AreNeverWritten)
{
    const auto& c = GetParam();

    // Builds "A", the units, "B" and a terminating zero, so the UTF-32 pointer reads exactly those
    // characters.
    std::vector<juce::juce_wchar> codePoints { 'A' };
    codePoints.insert (codePoints.end(), c.units.begin(), c.units.end());
    codePoints.insert (codePoints.end(), { 'B', 0 });
    const juce::String text { juce::CharPointer_UTF32 (codePoints.data()) };

    const auto cafe = juce::String::fromUTF8 ("Caf\xC3\xA9");
    // Saves a name with a two-byte accent first. That is the name a Windows-1252 reread would
    // garble.
    save (cafe, object ({ { "mix", 0.5 } }));
    const auto before = contentsOf (presetsFile());

    // For the name case, the name is sanitised first, to show that sanitising leaves the surrogate
    // in.
    const auto name = c.place == SurrogatePlace::name ? sanitisePresetName (text) : juce::String ("New");
    ASSERT_TRUE (name.isNotEmpty());

    auto* values = new juce::DynamicObject();
    const juce::var valuesVar (values);
    values->setProperty (c.place == SurrogatePlace::valueKey ? juce::Identifier (text) : juce::Identifier ("mix"),
                         c.place == SurrogatePlace::stringValue ? juce::var (text) : juce::var (1));

    // The save is refused: the answer holds only the earlier preset.
    EXPECT_EQ (propertyNames (save (name, valuesVar)), std::vector<std::string> { "Caf\xC3\xA9" });

    auto* all = new juce::DynamicObject();
    const juce::var allVar (all);
    all->setProperty (cafe, object ({ { "mix", 0.5 } }));
    all->setProperty (name, valuesVar);
    // A direct write of the same set is refused too.
    writeUserPresets (allVar);

    EXPECT_EQ (contentsOf (presetsFile()), before);
    EXPECT_EQ (propertyNames (readUserPresets()), std::vector<std::string> { "Caf\xC3\xA9" });
    // The refusals leave no copy and no temporary file beside the lock.
    EXPECT_EQ (namesIn (appDataFolder()), (std::vector<std::string> { "UserPresets.json", "UserPresets.json.lock", "UserPresets.json.lock.queue" }));
}

INSTANTIATE_TEST_SUITE_P (Table, PresetsWithALoneSurrogate, testing::Values (
    SurrogateCase { "highInAName", SurrogatePlace::name, { 0xD800 } },
    SurrogateCase { "lowInAName", SurrogatePlace::name, { 0xDFFF } },
    SurrogateCase { "pairAsTwoCharactersInAName", SurrogatePlace::name, { 0xD83C, 0xDF2B } },
    SurrogateCase { "highInAValuesKey", SurrogatePlace::valueKey, { 0xDBFF } },
    SurrogateCase { "lowInAValuesKey", SurrogatePlace::valueKey, { 0xDC00 } },
    SurrogateCase { "highInAStringValue", SurrogatePlace::stringValue, { 0xD800 } },
    SurrogateCase { "pairAsTwoCharactersInAStringValue", SurrogatePlace::stringValue, { 0xD83C, 0xDF2B } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (UserPresetsStore, ASaveIntoAReadOnlyFolderFailsAndLeavesTheOldFile)
{
    write ("{\"Mine\": {}}");
    // Makes the folder read-only for the scope of the test.
    const LockedFolder locked (appDataFolder());

    if (! locked.isLocked())
        GTEST_SKIP() << "this file system can make no folder read-only for root";

    EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), std::vector<std::string> { "Mine" });
    EXPECT_EQ (contentsOf (presetsFile()), "{\"Mine\": {}}");
    // Not even the lock file could be created in the locked folder.
    EXPECT_EQ (namesIn (appDataFolder()), std::vector<std::string> { "UserPresets.json" });
}

TEST_F (UserPresetsStore, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporaryFile)
{
    write ("{\"Mine\": {}}");

    juce::var answer;
    {
        // Limits how many bytes the process may write, so writing the temporary file fails part
        // way.
        const FileSizeLimit limit (64);
        ASSERT_TRUE (limit.isActive());
        // A 40-character name with two values gives a file well past 64 bytes.
        answer = save (juce::String::repeatedString ("long name ", 4), object ({ { "velmora", 0.123456789 }, { "mix", 0.5 } }));
    }

    EXPECT_EQ (propertyNames (answer), std::vector<std::string> { "Mine" });
    EXPECT_EQ (contentsOf (presetsFile()), "{\"Mine\": {}}");
    // The half-written temporary file is removed, and the lock and queue remain as after any save.
    EXPECT_EQ (namesIn (appDataFolder()), (std::vector<std::string> { "UserPresets.json", "UserPresets.json.lock", "UserPresets.json.lock.queue" }));
}

TEST_F (UserPresetsStore, WithoutHomeNothingIsReadOrWritten)
{
    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    // With the working folder at HOME, a path resolved against a relative HOME would land where
    // namesIn would see it.
    ASSERT_TRUE (home.setAsCurrentWorkingDirectory());

    // HOME unset, empty and relative: each gives no file, and reads and saves give empty objects.
    for (const char* value : { (const char*) nullptr, "", "relative" })
    {
        setHome (value);
        EXPECT_EQ (velmora::getUserPresetsFile(), juce::File());
        EXPECT_TRUE (isEmptyObject (readUserPresets()));
        EXPECT_TRUE (isEmptyObject (save ("New", object ({ { "mix", 1 } }))));
        writeUserPresets (object ({ { "New", object ({}) } }));
    }

    // Nothing was created under HOME, and nothing was created at the file system root either.
    EXPECT_EQ (namesIn (home), std::vector<std::string> {});
    EXPECT_FALSE (juce::File ("/UserPresets.json").exists());
    // Restores the working folder so later tests are not affected.
    previousWorkingFolder.setAsCurrentWorkingDirectory();
}

//==============================================================================
// The file the user has is replaced as what it is: a link keeps leading to it, and the file at
// the link's end takes the new content, from a temporary file in its own folder.
struct LinkCase
{
    const char* name;
    std::vector<std::string> folders;                           // made first, under HOME
    std::vector<std::pair<std::string, std::string>> links;     // path under HOME, link text ("~/" for HOME)
    std::string finalFile;                                      // where the presets really are, under HOME
    bool finalExists;                                           // it holds a preset "Mine" before the save
};

// Prints the case by name.
void PrintTo (const LinkCase& c, std::ostream* os)  { *os << c.name; }

class PresetsBehindLinks : public UserPresetsStore, public testing::WithParamInterface<LinkCase>
{
protected:
    // Replaces a leading "~" with HOME's full path and leaves other text as a relative link.
    // Comparing rfind at position 0 is a starts-with test.
    std::string linkText (const std::string& text) const
    {
        return text.rfind ("~/", 0) == 0 ? home.getFullPathName().toStdString() + text.substr (1) : text;
    }
};

// The app data path under HOME as the cases give it. It must match appDataFolder() for the
// lock-folder check to apply.
const std::string appData = ".config/TarnwellForge/Velmora/";

TEST_P (PresetsBehindLinks, ASaveWritesThroughTheLinksAndKeepsThem)
{
    const auto& c = GetParam();
    const auto finalFile = home.getChildFile (c.finalFile);

    for (const auto& folder : c.folders)
        ASSERT_TRUE (home.getChildFile (folder).createDirectory());

    if (c.finalExists)
        writeFile (finalFile, "{\"Mine\": {\"mix\": 0.5}}");

    for (const auto& [path, text] : c.links)
        ASSERT_TRUE (makeLink (home.getChildFile (path), linkText (text))) << path;

    // The names already in the final folder, before the save adds anything.
    auto namesAfter = namesIn (finalFile.getParentDirectory());

    if (! c.finalExists)
        namesAfter.push_back (finalFile.getFileName().toStdString());

    // The lock and its queue stand beside the path every writer names, wherever the links lead.
    if (finalFile.getParentDirectory() == appDataFolder())
    {
        namesAfter.push_back ("UserPresets.json.lock");
        namesAfter.push_back ("UserPresets.json.lock.queue");
    }

    // Sorted, in the same order as the other lists compared with namesIn.
    std::sort (namesAfter.begin(), namesAfter.end());

    const auto answer = save ("New", object ({ { "mix", 1 } }));

    for (const auto& [path, text] : c.links)
        EXPECT_EQ (linkTextOf (home.getChildFile (path)), linkText (text)) << path;

    const auto expectedNames = c.finalExists ? std::vector<std::string> { "Mine", "New" } : std::vector<std::string> { "New" };
    EXPECT_EQ (propertyNames (answer), expectedNames);
    const std::string mine = "  \"Mine\": {\r\n    \"mix\": 0.5\r\n  },\r\n";
    // Writing through a dangling link creates its target with only the new preset.
    EXPECT_EQ (contentsOf (finalFile), "{\r\n" + (c.finalExists ? mine : "") + "  \"New\": {\r\n    \"mix\": 1\r\n  }\r\n}");
    EXPECT_EQ (namesIn (finalFile.getParentDirectory()), namesAfter) << "no temporary file is left behind";
    // The lock stays in the app data folder even when the file itself lives elsewhere.
    EXPECT_TRUE (appDataFolder().getChildFile ("UserPresets.json.lock").existsAsFile());
    EXPECT_FALSE (backupFile().exists());
}

INSTANTIATE_TEST_SUITE_P (Table, PresetsBehindLinks, testing::Values (
    LinkCase { "relativeInTheSameFolder", {}, { { appData + "UserPresets.json", "mine.json" } }, appData + "mine.json", true },
    LinkCase { "absoluteToAnotherFolder", { "dotfiles" }, { { appData + "UserPresets.json", "~/dotfiles/presets.json" } },
               "dotfiles/presets.json", true },
    LinkCase { "chainOfTwo", { "dotfiles" }, { { appData + "UserPresets.json", "~/second" }, { "second", "dotfiles/presets.json" } },
               "dotfiles/presets.json", true },
    // ".." after a folder reached through a link leads to that folder's real parent.
    LinkCase { "dotDotAfterAFolderLink", { "real/deep" },
               { { appData + "sub", "~/real/deep" }, { appData + "UserPresets.json", "sub/../presets.json" } },
               "real/presets.json", true },
    LinkCase { "danglingLinkGetsItsFile", { "dotfiles" }, { { appData + "UserPresets.json", "~/dotfiles/new.json" } },
               "dotfiles/new.json", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UserPresetsStore, ASaveKeepsTheFilesPermissions)
{
    // 0400 shows that even a read-only file is replaced, and keeps those bits.
    for (const int permissions : { 0600, 0640, 0400 })
    {
        write ("{\"Mine\": {}}");
        ASSERT_EQ (::chmod (presetsFile().getFullPathName().toRawUTF8(), (mode_t) permissions), 0);

        EXPECT_EQ (propertyNames (save ("New", object ({ { "mix", 1 } }))), (std::vector<std::string> { "Mine", "New" }));
        EXPECT_EQ (permissionsOf (presetsFile()), permissions) << std::oct << permissions;
        ASSERT_TRUE (presetsFile().deleteFile());
    }
}

// The temporary file comes into being with the bits of the file it replaces, before any of the
// text reaches it: a private file is never readable by others while it is saved.
TEST_F (UserPresetsStore, TheTemporaryFileIsNeverMoreOpenThanTheFileItReplaces)
{
    const ScopedUmask usualMask (022);

    // A value of -1 means no file exists before the save.
    for (const int permissions : { 0600, 0640, 0400, -1 })
    {
        SCOPED_TRACE (testing::Message() << std::oct << permissions);

        if (permissions >= 0)
        {
            write ("{\"Mine\": {}}");
            ASSERT_EQ (::chmod (presetsFile().getFullPathName().toRawUTF8(), (mode_t) permissions), 0);
        }

        const TemporaryFileWatch watch;
        save ("New", object ({ { "mix", 1 } }));

        // A new file is made as the framework makes one.
        const auto expected = permissions >= 0 ? permissions : 0644;
        ASSERT_EQ (watch.sightings.size(), 1u);
        const auto& seen = watch.sightings.front();
        EXPECT_EQ (seen.permissions, expected) << std::oct << seen.permissions;
        EXPECT_EQ (seen.size, 0);
        // The temporary file is made in the file's own folder, with a name starting with a dot.
        EXPECT_EQ (seen.folder, appDataFolder());
        EXPECT_EQ (seen.name.front(), '.') << seen.name;

        EXPECT_EQ (permissionsOf (presetsFile()), expected);
        EXPECT_EQ (propertyNames (readUserPresets()).back(), "New");
        ASSERT_TRUE (presetsFile().deleteFile());
    }
}

//==============================================================================
// Two hosts share the file, and each change reads it whole and writes it back whole: whatever
// one host writes between the other's read and write must survive that write.
namespace
{
    // Each process makes 60 saves and 60 deletes, interleaved.
    constexpr int roundsPerProcess = 60;

    // Names carry the role and the round, so the two processes never touch each other's presets.
    juce::String savedName (const std::string& role, int round)     { return juce::String (role) + " saved " + juce::String (round); }
    juce::String deletedName (const std::string& role, int round)   { return juce::String (role) + " gone " + juce::String (round); }

    // The page's own rounds: a save and a delete through the native functions' path, each
    // answer showing the change just made.
    void saveAndDeleteInTurn (const std::string& role)
    {
        for (int round = 0; round < roundsPerProcess; ++round)
        {
            const auto saved = savedName (role, round);
            // Each change is a full read, modify and write under the lock. The answer must already
            // show the preset just saved.
            const auto afterSave = updateUserPresets ([&] (juce::DynamicObject& presets) { presets.setProperty (saved, object ({ { "mix", round } })); });
            EXPECT_TRUE (afterSave.hasProperty (saved)) << saved;

            const auto deleted = deletedName (role, round);
            // The answer must no longer hold the preset just deleted.
            const auto afterDelete = updateUserPresets ([&] (juce::DynamicObject& presets) { presets.removeProperty (deleted); });
            EXPECT_FALSE (afterDelete.hasProperty (deleted)) << deleted;
        }
    }
}

TEST_F (UserPresetsStore, TwoProcessesChangingTheFileAtOnceLoseNothingAndBringNothingBack)
{
    auto* start = new juce::DynamicObject();
    const juce::var startPresets (start);

    // Starts with all 120 names that the two processes will delete, so any delete lost to the
    // other's write would reappear.
    for (const std::string role : { "parent", "child" })
        for (int round = 0; round < roundsPerProcess; ++round)
            start->setProperty (deletedName (role, round), object ({ { "mix", 0.5 } }));

    writeUserPresets (startPresets);
    ASSERT_EQ (propertyNames (readUserPresets()).size(), (size_t) (2 * roundsPerProcess));

    // Runs this binary's child test in a second process, with the role "child".
    TestChild child ("UserPresetsStoreChild.SavesAndDeletesInTurn", "child");
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.waitUntilReady());
    // Both processes start their rounds together, so their changes overlap.
    child.go();
    saveAndDeleteInTurn ("parent");
    EXPECT_TRUE (child.finish()) << "an answer in the child did not show its own change";

    // After both finish, every saved name must be on file, and no deleted name may be.
    const auto onFile = readUserPresets();
    std::vector<std::string> lost, broughtBack;

    for (const std::string role : { "parent", "child" })
    {
        for (int round = 0; round < roundsPerProcess; ++round)
        {
            if (! onFile.hasProperty (savedName (role, round)))
                lost.push_back (savedName (role, round).toStdString());

            if (onFile.hasProperty (deletedName (role, round)))
                broughtBack.push_back (deletedName (role, round).toStdString());
        }
    }

    EXPECT_EQ (lost, std::vector<std::string> {});
    EXPECT_EQ (broughtBack, std::vector<std::string> {});
}

TEST (UserPresetsStoreChild, SavesAndDeletesInTurn)
{
    const auto role = childRole();

    // Without a role, the test is not running as the second process and does nothing.
    if (! role.has_value())
        GTEST_SKIP() << "run by UserPresetsStore as a second process";

    // Reports ready, then waits for the parent's go before starting its rounds.
    childReadyThenWaitForGo();
    saveAndDeleteInTurn (*role);
}

TEST_F (UserPresetsStore, AChangeThatCannotTakeTheLockIsRefusedAndLeavesTheFile)
{
    const std::string mine = "{\"Mine\": {\"mix\": 0.5}}";
    write (mine);

    // Another writer that does not let go within the wait.
    const velmora::platform::FileLock other (appDataFolder().getChildFile ("UserPresets.json.lock"), std::chrono::milliseconds (0));
    ASSERT_TRUE (other.isHeld());
    // Shortens how long the store waits for the lock, so each refusal comes quickly.
    const ShortLockWait shortWait;

    const CapturedStandardError diagnostics;
    bool changed = false;
    const auto answer = updateUserPresets ([&] (juce::DynamicObject& presets) { changed = true; presets.setProperty ("New", object ({})); });

    // The lambda is never called, so nothing is changed without the lock.
    EXPECT_FALSE (changed);
    EXPECT_EQ (propertyNames (answer), std::vector<std::string> { "Mine" }) << "the page is shown the file as it is";
    EXPECT_EQ (propertyNames (remove ("Mine")), std::vector<std::string> { "Mine" });
    writeUserPresets (object ({ { "Other", object ({}) } }));

    EXPECT_EQ (contentsOf (presetsFile()), mine);
    EXPECT_FALSE (backupFile().exists());
    const auto line = "[Velmora] " + presetsFile().getFullPathName().toStdString() + " not changed: UserPresets.json.lock could not be taken\n";
    // One line per refusal: the update, the delete and the direct write.
    EXPECT_EQ (diagnostics.text(), line + line + line);
}

//==============================================================================
struct NameCase { const char* name; std::string given; std::string expected; };

// Prints the case by name.
void PrintTo (const NameCase& c, std::ostream* os)  { *os << c.name; }

class PresetNames : public testing::TestWithParam<NameCase> {};

TEST_P (PresetNames, AreSanitised)
{
    const auto& c = GetParam();
    // Built from the UTF-8 bytes with their explicit length, so every byte passes through.
    const auto given = juce::String::fromUTF8 (c.given.data(), (int) c.given.size());
    EXPECT_EQ (sanitisePresetName (given).toStdString(), c.expected);
}

// Rows show the order: controls below 0x20 and 0x7F are removed, then white space is trimmed at
// both ends, then the name is cut to 40 code points. A cut made after the trim may leave a
// trailing space. C1 controls are kept.
INSTANTIATE_TEST_SUITE_P (Table, PresetNames, testing::Values (
    NameCase { "tabBeforeSpacesAfter", "\tHalo  ", "Halo" },
    NameCase { "onlyControlsAndSpaces", "\x01 \t\x1F \x7F\n ", "" },
    NameCase { "lineFeedInTheMiddle", "Pad\nLong", "PadLong" },
    NameCase { "deleteRemoved", "A\x7F" "B", "AB" },
    NameCase { "c1ControlsKept", "A\xC2\x85\xC2\x9F" "B", "A\xC2\x85\xC2\x9F" "B" },
    NameCase { "fortyFiveCharacters", std::string (45, 'x'), std::string (40, 'x') },
    NameCase { "cutCountsCodePoints", [] { std::string s; for (int i = 0; i < 45; ++i) s += "\xF0\x9F\x8C\xAB"; return s; }(),
                                      [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xF0\x9F\x8C\xAB"; return s; }() },
    NameCase { "cutAfterTheTrimMayEndInASpace", "  " + std::string (39, 'y') + " tail", std::string (39, 'y') + " " },
    NameCase { "controlsRemovedBeforeTheTrim", "\x01 Pad \x02", "Pad" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PresetNameLength, ANameOfSixteenMillionCharactersIsCleanedInOneReading)
{
    // Built a character at a time into a juce::String, such a name takes most of an hour.
    const auto name = "\t " + juce::String::repeatedString ("Dawn\x01 ", 2666667);
    // 2666667 copies of six characters make about sixteen million. With each \x01 removed and the
    // leading tab and space trimmed, the first 40 code points are eight copies of "Dawn ", ending
    // in a space.
    EXPECT_EQ (sanitisePresetName (name), juce::String::repeatedString ("Dawn ", 8));
}
