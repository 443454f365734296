// The settings file, read and written under a temporary HOME.
#include <FileLock.h>
#include <SettingsStore.h>

#include "ChangeLockSupport.h"
#include "TemporaryFileWatch.h"
#include "UserFolderSupport.h"

#include <gtest/gtest.h>

using velmora::Settings;
using namespace testsupport;

namespace
{
    // Fixture that keeps every test's paths under the temporary home from TemporaryHome; the
    // backup is the settings file's name with ".bak" appended, in the same folder.
    class SettingsStore : public TemporaryHome
    {
    protected:
        juce::File settingsFile() const     { return appDataFolder().getChildFile ("Settings.json"); }
        juce::File backupFile() const       { return appDataFolder().getChildFile ("Settings.json.bak"); }

        // Takes a std::string so a test can give NUL bytes, byte-order marks and bytes that are
        // not valid UTF-8, which several table rows rely on.
        void write (const std::string& bytes)  { writeFile (settingsFile(), bytes); }
    };

    // The exact bytes a save of default Settings produces: CRLF between lines, two-space indent,
    // keys in this order, empty strings for the two texts, and no line break after the closing
    // brace.
    const std::string defaultFile = "{\r\n"
                                    "  \"checkForUpdates\": true,\r\n"
                                    "  \"lastUpdateCheck\": \"\",\r\n"
                                    "  \"latestSeen\": \"\"\r\n"
                                    "}";

    // Decodes the argument as UTF-8, repeats it and encodes it back, so counts are in characters.
    // For example, repeated ("0123456789", 5) is 50 bytes, while repeated ("\xC3\xA9", 50) is 50
    // characters but 100 bytes.
    std::string repeated (const char* utf8, int times)
    {
        return juce::String::repeatedString (juce::String::fromUTF8 (utf8), times).toStdString();
    }

    // Builds the bytes of a UTF-16 little-endian file: the FF FE byte-order mark, then each code
    // unit as low byte then high byte, stopping at the terminating zero unit. "{" (0x007B), for
    // example, becomes 7B 00.
    std::string utf16LittleEndian (const juce::String& text)
    {
        std::string bytes = "\xFF\xFE";

        for (auto* unit = text.toUTF16().getAddress(); *unit != 0; ++unit)
        {
            bytes += (char) (*unit & 0xFF);
            // A UTF-16 code unit is 16 bits, so the shift leaves exactly its high byte.
            bytes += (char) (*unit >> 8);
        }

        return bytes;
    }

    // A four-byte UTF-8 character, so one that UTF-16 must store as a surrogate pair, which tests
    // multi-unit characters on both the reading and the writing side.
    const juce::String gasp = juce::String::fromUTF8 ("\xF0\x9F\x8C\xAB");
}

// Checks that the library's own paths match the fixture's, so every other test exercises the real
// file and not a copy somewhere else.
TEST_F (SettingsStore, TheFileSitsInTheAppDataFolder)
{
    EXPECT_EQ (velmora::getAppDataFolder(), appDataFolder());
    EXPECT_EQ (velmora::getSettingsFile(), settingsFile());
}

// A missing file is not an unusable one: fileUnusable stays false, and the load must not create
// even the top of the folder chain.
TEST_F (SettingsStore, NoFileGivesTheDefaultsAndCreatesNothing)
{
    const auto s = Settings::load();
    EXPECT_TRUE (s.checkForUpdates);
    EXPECT_TRUE (s.lastUpdateCheck.isEmpty());
    EXPECT_TRUE (s.latestSeen.isEmpty());
    EXPECT_FALSE (s.fileUnusable);
    EXPECT_FALSE (home.getChildFile (".config").exists());
}

// No earlier file exists, so the save must create the folders and leave exactly one name behind,
// with no temporary file and no backup.
TEST_F (SettingsStore, SavingTheDefaultsWritesFiveCrLfLinesAndCreatesTheFolders)
{
    ASSERT_TRUE (Settings {}.save());
    EXPECT_EQ (contentsOf (settingsFile()), defaultFile);
    EXPECT_EQ (namesIn (appDataFolder()), std::vector<std::string> { "Settings.json" });
}

// Aggregate order is checkForUpdates, lastUpdateCheck, latestSeen. Non-ASCII text must be written
// as raw UTF-8 bytes rather than escapes, and it must read back equal.
TEST_F (SettingsStore, ValuesRoundTripWithTextAsRawUtf8)
{
    const Settings saved { false, "2025-01-31T09:15:00+01:00", juce::String::fromUTF8 ("1.2.0-\xC3\xA9t\xC3\xA9") + gasp };
    ASSERT_TRUE (saved.save());

    const auto bytes = contentsOf (settingsFile());
    EXPECT_EQ (bytes, "{\r\n"
                      "  \"checkForUpdates\": false,\r\n"
                      "  \"lastUpdateCheck\": \"2025-01-31T09:15:00+01:00\",\r\n"
                      "  \"latestSeen\": \"1.2.0-\xC3\xA9t\xC3\xA9\xF0\x9F\x8C\xAB\"\r\n"
                      "}");

    const auto loaded = Settings::load();
    EXPECT_FALSE (loaded.checkForUpdates);
    EXPECT_EQ (loaded.lastUpdateCheck, saved.lastUpdateCheck);
    EXPECT_EQ (loaded.latestSeen, saved.latestSeen);
    EXPECT_FALSE (loaded.fileUnusable);
}

//==============================================================================
struct SettingsCase
{
    // Used as the test's name suffix by the generator lambda below.
    const char* name;
    std::string bytes;
    bool checkForUpdates;
    juce::String lastUpdateCheck;
    juce::String latestSeen;
    // True when the content cannot be read as a settings object, in which case the other fields
    // hold the defaults.
    bool fileUnusable;
    bool backedUp = false;   // whether Settings.json.bak then holds the same bytes
};

// Lets gtest print a row by its name alone, instead of its bytes, which can be 50000 characters.
void PrintTo (const SettingsCase& c, std::ostream* os)  { *os << c.name; }

class SettingsContent : public SettingsStore, public testing::WithParamInterface<SettingsCase> {};

TEST_P (SettingsContent, LoadsAsTheTableSays)
{
    const auto& c = GetParam();
    write (c.bytes);

    const auto s = Settings::load();
    EXPECT_EQ (s.checkForUpdates, c.checkForUpdates);
    EXPECT_EQ (s.lastUpdateCheck, c.lastUpdateCheck);
    EXPECT_EQ (s.latestSeen, c.latestSeen);
    EXPECT_EQ (s.fileUnusable, c.fileUnusable);
    // Compared byte for byte, so any rewrite by load, even one of equal meaning, fails here.
    EXPECT_EQ (contentsOf (settingsFile()), c.bytes) << "a load never changes the file";
    // ASSERT rather than EXPECT, so the backup's contents are only compared when its existence
    // already matched.
    ASSERT_EQ (backupFile().existsAsFile(), c.backedUp);

    if (c.backedUp)
        EXPECT_EQ (contentsOf (backupFile()), c.bytes);
}

// Unreadable or non-object content gives the defaults with fileUnusable set and no copy. In an
// object, the switch is on for true, a nonzero number or the text "true", and off otherwise.
// Numbers become text, objects and arrays are dropped, and texts are cut to 40 characters. When
// the bytes are not valid UTF-8, the whole file is read as an 8-bit page, so even a valid two-byte
// pair inside it becomes two characters. A copy is expected exactly where a save would lose
// something. For example, -1.7976931348623157e308 written with 16 digits becomes ...316e308, which
// lies beyond the largest double, while ...3153e308 becomes ...315e308, which stays within it.
INSTANTIATE_TEST_SUITE_P (Table, SettingsContent, testing::Values (
    SettingsCase { "emptyFile", "", true, {}, {}, true },
    SettingsCase { "garbage", "checkForUpdates=false", true, {}, {}, true },
    SettingsCase { "array", "[]", true, {}, {}, true },
    SettingsCase { "nullText", "null", true, {}, {}, true },
    SettingsCase { "emptyObject", "{}", true, {}, {}, false },
    SettingsCase { "onlyTheSwitchOff", "{\"checkForUpdates\": false}", false, {}, {}, false },
    SettingsCase { "switchNullIsOff", "{\"checkForUpdates\": null}", false, {}, {}, false },
    SettingsCase { "switchZero", "{\"checkForUpdates\": 0}", false, {}, {}, false },
    SettingsCase { "switchTextTrue", "{\"checkForUpdates\": \"true\"}", true, {}, {}, false },
    SettingsCase { "switchTextOther", "{\"checkForUpdates\": \"no\"}", false, {}, {}, false },
    SettingsCase { "textKeysAsNumbers", "{\"lastUpdateCheck\": 12, \"latestSeen\": 1.5}", true, "12", "1.5", false },
    SettingsCase { "textKeysAsObjectAndArray", "{\"lastUpdateCheck\": {\"a\": 1}, \"latestSeen\": [1]}", true, {}, {}, false },
    SettingsCase { "unknownKeysIgnored", "{\"x\": [1, {\"y\": [2]}], \"latestSeen\": \"1.3.0\", \"z\": true}", true, {}, "1.3.0", false },
    SettingsCase { "textsCutTo40Characters",
                   "{\"lastUpdateCheck\": \"" + repeated ("0123456789", 5) + "\", \"latestSeen\": \"" + repeated ("\xC3\xA9", 50) + "\"}",
                   true, juce::String (repeated ("0123456789", 4)), juce::String::fromUTF8 (repeated ("\xC3\xA9", 40).c_str()), false },
    SettingsCase { "utf8WithMark", "\xEF\xBB\xBF{\"checkForUpdates\": false}", false, {}, {}, false },
    SettingsCase { "utf16WithMarkAndAPair", utf16LittleEndian ("{\"checkForUpdates\": false, \"latestSeen\": \"v" + gasp + "\"}"),
                   false, {}, "v" + gasp, false },
    SettingsCase { "latin1", "{\"checkForUpdates\": false, \"latestSeen\": \"caf\xE9\"}", false, {}, juce::String::fromUTF8 ("caf\xC3\xA9"), false, true },
    SettingsCase { "windows1252", "{\"latestSeen\": \"\x80 \x93\xC3\xA9\x94\"}", true, {},
                   juce::String::fromUTF8 ("\xE2\x82\xAC \xE2\x80\x9C\xC3\x83\xC2\xA9\xE2\x80\x9D"), false, true },
    SettingsCase { "fiftyThousandBrackets", repeated ("[", 50000), true, {}, {}, true },
    SettingsCase { "deepInsideAnUnknownKey", "{\"checkForUpdates\": false, \"x\": " + repeated ("[", 50000) + "}", true, {}, {}, true },
    SettingsCase { "thirtyDigitSwitch", "{\"checkForUpdates\": 123456789012345678901234567890}", true, {}, {}, false },
    SettingsCase { "twelveDigitExponentSwitch", "{\"checkForUpdates\": 1e-123456789012}", false, {}, {}, false },
    SettingsCase { "zeroWithAThreeDigitExponentSwitch", "{\"checkForUpdates\": 0e400}", false, {}, {}, false },
    SettingsCase { "negativeZeroWithAThreeDigitExponentSwitch", "{\"checkForUpdates\": -0E+999}", false, {}, {}, false },
    SettingsCase { "whiteSpaceAfterTheObject", "{\"checkForUpdates\": false}\r\n \t\r\n", false, {}, {}, false },
    SettingsCase { "secondObjectAfterTheFirst", "{\"checkForUpdates\": false}\r\n{\"checkForUpdates\": true}", false, {}, {}, false, true },
    SettingsCase { "secondObjectAfterAZero", std::string ("{\"checkForUpdates\": false}") + '\0' + "{\"checkForUpdates\": true}",
                   false, {}, {}, false, true },
    SettingsCase { "aKeyTwice", "{\"checkForUpdates\": true, \"latestSeen\": \"1.0\", \"checkForUpdates\": false}", false, {}, "1.0", false, true },
    // Not a number: the framework alone refuses it, and a shortened exponent must not join the
    // second one into a number it would read.
    SettingsCase { "twoExponentsOnAZeroSwitch", "{\"checkForUpdates\":0e9999999999e-5}", true, {}, {}, true },
    SettingsCase { "thirtyDigitText", "{\"latestSeen\": -123456789012345678901234567890}", true, {}, juce::var (-123456789012345678901234567890.0).toString(), false },
    // No number is ever written to the file, but one that the writer's places would take beyond
    // any double is content a save changes, as an infinity is.
    SettingsCase { "largestDoubleText", "{\"latestSeen\": -1.7976931348623157e308}", true, {}, "-1.797693134862316e308", false, true },
    SettingsCase { "largestDoubleKeptFiniteText", "{\"latestSeen\": 1.7976931348623153e308}", true, {}, "1.797693134862315e308", false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Text beside the object read, which a save would drop: its bytes outlive the save in the copy.
class SettingsTextASaveWouldDrop : public SettingsStore, public testing::WithParamInterface<std::string> {};

// Each parameter is content that a load accepts but a save rewrites, so the backup is the only
// place its original bytes survive.
TEST_P (SettingsTextASaveWouldDrop, IsKeptInTheCopyBeforeTheSave)
{
    const auto& bytes = GetParam();
    write (bytes);

    auto s = Settings::load();
    EXPECT_FALSE (s.checkForUpdates);
    EXPECT_FALSE (s.fileUnusable);

    // Changes one field so the save has new content to write.
    s.lastUpdateCheck = "2025-01-31T09:15:00+01:00";
    ASSERT_TRUE (s.save());
    EXPECT_NE (contentsOf (settingsFile()), bytes);
    // Reloading checks that the value the load chose, such as the last of two duplicate keys, is
    // the one the save wrote back.
    EXPECT_FALSE (Settings::load().checkForUpdates);
    EXPECT_EQ (contentsOf (backupFile()), bytes);
}

// The rows are a second object after the first, a NUL before a second object, the switch twice
// with the last one off, latestSeen twice, and a number that lies beyond any double.
INSTANTIATE_TEST_SUITE_P (Table, SettingsTextASaveWouldDrop, testing::Values (
    "{\"checkForUpdates\": false}\r\n{\"checkForUpdates\": true}\r\n",
    std::string ("{\"checkForUpdates\": false}") + '\0' + "{\"checkForUpdates\": true}",
    "{\"checkForUpdates\": true, \"checkForUpdates\": false}",
    "{\"checkForUpdates\": false, \"latestSeen\": \"1.0\", \"latestSeen\": \"0.9\"}",
    "{\"checkForUpdates\": false, \"latestSeen\": 1e999}"));

// Written by another editor in a Western 8-bit code page: the opt-out holds, a save writes the
// text back as UTF-8, and the bytes as they were stay in the copy.
TEST_F (SettingsStore, AFileInAnEightBitCodePageKeepsTheOptOutAndIsResavedAsUtf8)
{
    // The lone \xE9 byte makes the file invalid UTF-8, so it is read as 8-bit text and the byte
    // becomes one two-byte UTF-8 character.
    const std::string eightBit = "{\"checkForUpdates\": false, \"latestSeen\": \"1.0 caf\xE9\"}";
    write (eightBit);

    auto s = Settings::load();
    EXPECT_FALSE (s.checkForUpdates);
    EXPECT_FALSE (s.fileUnusable);
    EXPECT_EQ (s.latestSeen, juce::String::fromUTF8 ("1.0 caf\xC3\xA9"));

    s.lastUpdateCheck = "2025-01-31T09:15:00+01:00";
    ASSERT_TRUE (s.save());
    EXPECT_EQ (contentsOf (settingsFile()), "{\r\n"
                                            "  \"checkForUpdates\": false,\r\n"
                                            "  \"lastUpdateCheck\": \"2025-01-31T09:15:00+01:00\",\r\n"
                                            "  \"latestSeen\": \"1.0 caf\xC3\xA9\"\r\n"
                                            "}");
    EXPECT_EQ (contentsOf (backupFile()), eightBit);
}

// UTF-8 but for one byte an 8-bit editor wrote: the UTF-8 text reads as two characters per
// accent and a save writes it back so; the bytes the user had outlive that save and the next.
TEST_F (SettingsStore, AFileOfUtf8WithOneEightBitByteKeepsItsBytesInTheCopy)
{
    // The single \xE9 in lastUpdateCheck makes the whole file invalid UTF-8, so the already-valid
    // pair in latestSeen is read as two 8-bit characters as well.
    const std::string mixed = "{\"checkForUpdates\": false, \"lastUpdateCheck\": \"Ol\xE9\", \"latestSeen\": \"Caf\xC3\xA9\"}";
    write (mixed);
    // With the file set to 0600 and the umask at 022, a backup made with default permissions would
    // be 0644, so 0600 on it shows that the original's permissions were carried over.
    ASSERT_EQ (::chmod (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);
    const ScopedUmask usualMask (022);

    auto s = Settings::load();
    EXPECT_EQ (s.latestSeen, juce::String::fromUTF8 ("Caf\xC3\x83\xC2\xA9"));
    ASSERT_TRUE (s.save());
    EXPECT_NE (contentsOf (settingsFile()), mixed);
    EXPECT_EQ (contentsOf (backupFile()), mixed);
    EXPECT_EQ (permissionsOf (backupFile()), 0600) << "the copy of a private file is as private";

    // The second save starts from the already converted file; the backup must still hold the
    // user's first bytes rather than being replaced by that converted text.
    ASSERT_TRUE (Settings::load().save());
    EXPECT_EQ (contentsOf (backupFile()), mixed);
    EXPECT_FALSE (Settings::load().checkForUpdates);
}

TEST_F (SettingsStore, DeepNestingIsRefusedBeforeItCanExhaustAStack)
{
    // This is valid JSON, 8000 empty arrays nested inside each other, but deeper than the reader
    // accepts.
    write ("{\"checkForUpdates\": false, \"x\": " + repeated ("[", 8000) + repeated ("]", 8000) + "}");

    // The switch starts off, so seeing it on proves that load assigned the defaults instead of
    // failing on the small stack.
    Settings s { false };
    runOnASmallStack ([&] { s = Settings::load(); });
    EXPECT_TRUE (s.checkForUpdates);
    EXPECT_TRUE (s.fileUnusable);
}

TEST_F (SettingsStore, TheNextSaveWritesTheCutTexts)
{
    // The 50-character text is read cut to its first 40 characters, and the save writes that cut
    // value.
    write ("{\"lastUpdateCheck\": \"" + repeated ("abcde", 10) + "\"}");
    ASSERT_TRUE (Settings::load().save());
    EXPECT_EQ (contentsOf (settingsFile()), "{\r\n"
                                            "  \"checkForUpdates\": true,\r\n"
                                            "  \"lastUpdateCheck\": \"" + repeated ("abcde", 8) + "\",\r\n"
                                            "  \"latestSeen\": \"\"\r\n"
                                            "}");
}

//==============================================================================
TEST_F (SettingsStore, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsNot)
{
    const std::string object = "{\"checkForUpdates\": false}";
    // Pads the object with trailing spaces, which the table shows are accepted, so only the file
    // size decides the outcome. The size must be at least the object's 26 bytes.
    const auto padded = [&] (size_t size) { return object + std::string (size - object.size(), ' '); };

    write (padded (16384));
    ASSERT_EQ (settingsFile().getSize(), 16384);
    EXPECT_FALSE (Settings::load().checkForUpdates);
    EXPECT_FALSE (Settings::load().fileUnusable);

    // A single byte over 16384 makes the file unusable however valid its content is.
    write (padded (16385));
    ASSERT_EQ (settingsFile().getSize(), 16385);
    const auto s = Settings::load();
    EXPECT_TRUE (s.checkForUpdates);
    EXPECT_TRUE (s.fileUnusable);
}

TEST_F (SettingsStore, AFolderInTheFilesPlaceGivesTheDefaultsAndCannotBeSavedOver)
{
    // The child makes the folder non-empty, so it cannot be replaced by a rename.
    ASSERT_TRUE (settingsFile().getChildFile ("keep").create());

    const auto s = Settings::load();
    EXPECT_TRUE (s.checkForUpdates);
    EXPECT_TRUE (s.fileUnusable);

    // The save must fail and leave the folder, its child and no temporary file behind.
    EXPECT_FALSE (Settings { false }.save());
    EXPECT_TRUE (settingsFile().getChildFile ("keep").existsAsFile());
    EXPECT_EQ (namesIn (appDataFolder()), std::vector<std::string> { "Settings.json" });
}

TEST_F (SettingsStore, AFifoInTheFilesPlaceIsNotOpened)
{
    // Opening a FIFO for reading can block until a writer appears, so load must notice it is not a
    // regular file before opening it.
    ASSERT_TRUE (makeFifo (settingsFile()));

    // Starts with the switch off so the later check proves that load ran and set the defaults.
    Settings s { false };
    EXPECT_TRUE (returnsWithoutBlocking (settingsFile(), [&] { s = Settings::load(); }));
    EXPECT_TRUE (s.checkForUpdates);
    EXPECT_TRUE (s.fileUnusable);
}

// Every writer loads the file, changes its keys and saves them all: another writer's save in
// between would be undone. The lock on the round keeps it out, or the round is not made.
TEST_F (SettingsStore, AnUpdateThatCannotTakeTheLockChangesNothing)
{
    const std::string off = "{\"checkForUpdates\": false, \"latestSeen\": \"1.0.0\"}";
    write (off);

    const auto switchOn = [] (Settings& s) { s.checkForUpdates = true; return true; };

    {
        // Another holder takes the round's lock file with no wait, so the update below cannot get
        // it while this scope lasts.
        const velmora::platform::FileLock other (appDataFolder().getChildFile ("Settings.json.lock"), std::chrono::milliseconds (0));
        ASSERT_TRUE (other.isHeld());
        const ShortLockWait shortWait;

        bool called = false;
        // Without the lock, the callback is never called and nothing is written.
        EXPECT_FALSE (Settings::update ([&] (Settings& s) { called = true; return switchOn (s); }));
        EXPECT_FALSE (called);
        EXPECT_EQ (contentsOf (settingsFile()), off);
    }

    // A round that declines writes nothing either; once the lock is free, the change is made.
    EXPECT_FALSE (Settings::update ([] (Settings& s) { s.checkForUpdates = true; return false; }));
    EXPECT_EQ (contentsOf (settingsFile()), off);

    EXPECT_TRUE (Settings::update (switchOn));
    EXPECT_TRUE (Settings::load().checkForUpdates);
    // The update loads the file first, so a key the callback did not touch keeps its stored value.
    EXPECT_EQ (Settings::load().latestSeen, "1.0.0");
}

TEST_F (SettingsStore, ASaveIntoAReadOnlyFolderFailsAndLeavesTheOldFile)
{
    write ("{\"checkForUpdates\": false}");
    const LockedFolder locked (appDataFolder());

    // Root can write into a folder without write permission on some file systems, so the test
    // skips rather than passing for the wrong reason.
    if (! locked.isLocked())
        GTEST_SKIP() << "this file system can make no folder read-only for root";

    EXPECT_FALSE (Settings {}.save());
    EXPECT_EQ (contentsOf (settingsFile()), "{\"checkForUpdates\": false}");
    // A failed save must leave neither a temporary file nor a backup in the folder.
    EXPECT_EQ (namesIn (appDataFolder()), std::vector<std::string> { "Settings.json" });
}

TEST_F (SettingsStore, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporaryFile)
{
    write ("{\"checkForUpdates\": false}");

    bool saved = true;
    {
        // The existing 26-byte file was written before this limit, and the new content is longer
        // than 40 bytes, so the write fails part way. Leaving the block lifts the limit.
        const FileSizeLimit limit (40);
        ASSERT_TRUE (limit.isActive());
        saved = Settings { true, "2025-01-31T09:15:00+01:00", "1.2.0" }.save();
    }

    EXPECT_FALSE (saved);
    EXPECT_EQ (contentsOf (settingsFile()), "{\"checkForUpdates\": false}");
    EXPECT_EQ (namesIn (appDataFolder()), std::vector<std::string> { "Settings.json" });
}

//==============================================================================
TEST_F (SettingsStore, ASaveThroughALinkKeepsTheLinkAndItsPrivateTarget)
{
    // The real file lives outside the app folder, and the link text is relative, so it resolves
    // from the link's own folder.
    const auto real = home.getChildFile ("dotfiles/velmora-settings.json");
    writeFile (real, "{\"checkForUpdates\": false}");
    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (makeLink (settingsFile(), "../../../dotfiles/velmora-settings.json"));

    auto s = Settings::load();
    ASSERT_FALSE (s.checkForUpdates);
    s.latestSeen = "1.3.0";

    const ScopedUmask usualMask (022);
    // Records each temporary file the save creates; exactly one is expected, in the target's
    // folder, so renaming it replaces the target and not the link.
    const TemporaryFileWatch watch;
    ASSERT_TRUE (s.save());
    ASSERT_EQ (watch.sightings.size(), 1u);
    EXPECT_EQ (watch.sightings.front().folder, real.getParentDirectory());
    EXPECT_EQ (watch.sightings.front().permissions, 0600);

    // The link itself must be unchanged, still holding its relative text.
    EXPECT_EQ (linkTextOf (settingsFile()), "../../../dotfiles/velmora-settings.json");
    EXPECT_EQ (contentsOf (real), "{\r\n"
                                  "  \"checkForUpdates\": false,\r\n"
                                  "  \"lastUpdateCheck\": \"\",\r\n"
                                  "  \"latestSeen\": \"1.3.0\"\r\n"
                                  "}");
    EXPECT_EQ (permissionsOf (real), 0600);
    // Nothing is left beside the target, neither a temporary file nor a copy.
    EXPECT_EQ (namesIn (real.getParentDirectory()), std::vector<std::string> { "velmora-settings.json" });
}

TEST_F (SettingsStore, ASaveKeepsAPrivateFilePrivate)
{
    write ("{}");
    ASSERT_EQ (::chmod (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);

    const ScopedUmask usualMask (022);
    const TemporaryFileWatch watch;
    ASSERT_TRUE (Settings { false }.save());

    // Private from the moment the temporary file exists, before any text reaches it.
    ASSERT_EQ (watch.sightings.size(), 1u);
    EXPECT_EQ (watch.sightings.front().permissions, 0600);
    // Seen at size 0, so the private permissions were set when the file was created, not after the
    // text was written.
    EXPECT_EQ (watch.sightings.front().size, 0);
    EXPECT_EQ (permissionsOf (settingsFile()), 0600);
    EXPECT_NE (contentsOf (settingsFile()), "{}");
}

TEST_F (SettingsStore, LinksThatLoopAreNeitherFollowedNorReplaced)
{
    ASSERT_TRUE (makeLink (settingsFile(), "other.json"));
    // Each link names the other, so following them never reaches a file.
    ASSERT_TRUE (makeLink (appDataFolder().getChildFile ("other.json"), "Settings.json"));

    EXPECT_TRUE (Settings::load().fileUnusable);
    EXPECT_FALSE (Settings { false }.save());

    EXPECT_EQ (linkTextOf (settingsFile()), "other.json");
    EXPECT_EQ (linkTextOf (appDataFolder().getChildFile ("other.json")), "Settings.json");
    // Both links stay, and the failed save adds no temporary file.
    EXPECT_EQ (namesIn (appDataFolder()), (std::vector<std::string> { "Settings.json", "other.json" }));
}

//==============================================================================
// Without a usable HOME there is no folder: nothing is read and nothing is written anywhere,
// neither at the top of the file system nor under the working folder.
class SettingsWithoutHome : public SettingsStore, public testing::WithParamInterface<const char*> {};

TEST_P (SettingsWithoutHome, ReadsNothingAndWritesNothing)
{
    // The working folder is moved to the home, so a relative path would land there and the empty
    // listing below would catch it.
    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (home.setAsCurrentWorkingDirectory());
    // Whether this root folder exists is recorded rather than assumed, so only a change made by
    // the code under test fails the check.
    const auto rootConfig = juce::File ("/.config/TarnwellForge");
    const bool rootConfigExisted = rootConfig.exists();

    setHome (GetParam());

    // An empty juce::File stands for having no folder at all.
    EXPECT_EQ (velmora::getAppDataFolder(), juce::File());
    EXPECT_EQ (velmora::getSettingsFile(), juce::File());

    const auto s = Settings::load();
    EXPECT_TRUE (s.checkForUpdates);
    // As with a missing file, having no place for the file does not make it unusable.
    EXPECT_FALSE (s.fileUnusable);
    EXPECT_FALSE (Settings { false }.save());

    EXPECT_EQ (rootConfig.exists(), rootConfigExisted);
    EXPECT_EQ (namesIn (home), std::vector<std::string> {});
    previousWorkingFolder.setAsCurrentWorkingDirectory();
}

// The name generator picks names by index, so its order must match the order of the Values list.
INSTANTIATE_TEST_SUITE_P (Homes, SettingsWithoutHome, testing::Values (nullptr, "", "relative/home", "~"),
    [] (const auto& info) { return std::string (info.index == 0 ? "unset" : info.index == 1 ? "empty" : info.index == 2 ? "relative" : "tilde"); });
