// The web view asks the resource provider for every file of the page; these tests check what
// it answers against the files the build embedded, found through the build's manifest.
#include <ResourceProvider.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
    // Served path -> source file, read from the manifest the build embedded the page from.
    std::map<juce::String, juce::File> embeddedSources()
    {
        // Maps each served path, without a leading "/", to the file on disk that the build
        // embedded under it.
        std::map<juce::String, juce::File> sources;
        // With the variable unset, the map stays empty. The parameterised tests then fail on a
        // missing entry, and the manifest test fails on the empty map.
        const char* manifest = std::getenv ("VELMORA_WEB_MANIFEST");

        if (manifest == nullptr)
            return sources;

        juce::StringArray rows;
        juce::File (manifest).readLines (rows);

        for (const auto& row : rows)
        {
            // Fields are split on "|" with no quote characters. Only rows of exactly three fields
            // count: the first is the served path and the third the source file, while the second
            // is not used. Blank or malformed rows are skipped.
            const auto fields = juce::StringArray::fromTokens (row, "|", "");
            if (fields.size() == 3)
                sources[fields[0]] = juce::File (fields[2]);
        }

        return sources;
    }

    // One page file: the path the web view requests, the manifest key of its source, and the MIME
    // type expected back.
    struct Served
    {
        const char* request;
        const char* file;
        const char* mimeType;
    };

    // Lets GoogleTest print a parameter as its request path in failure messages.
    std::ostream& operator<< (std::ostream& os, const Served& s) { return os << s.request; }

    // Exists only to carry the Served rows as test parameters.
    class ServedPath : public testing::TestWithParam<Served> {};
}

TEST_P (ServedPath, AnswersWithTheWholeFileAndItsMimeType)
{
    const auto& row = GetParam();
    // The manifest is read again for each parameter.
    const auto sources = embeddedSources();
    const auto source = sources.find (row.file);
    ASSERT_NE (source, sources.end()) << "VELMORA_WEB_MANIFEST does not list " << row.file;

    juce::MemoryBlock expected;
    ASSERT_TRUE (source->second.loadFileAsData (expected)) << source->second.getFullPathName();
    // The source must have bytes, so an empty answer cannot pass by matching an empty file.
    ASSERT_GT (expected.getSize(), 0u);

    const auto resource = velmora::getResource (row.request);
    // getResource answers with an empty optional for a path it does not serve.
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (resource->mimeType, row.mimeType);
    // Sizes are asserted first, so the memcmp below never reads past either buffer.
    ASSERT_EQ (resource->data.size(), expected.getSize());
    EXPECT_EQ (std::memcmp (resource->data.data(), expected.getData(), expected.getSize()), 0);
}

// "/" and "/index.html" both serve index.html.
INSTANTIATE_TEST_SUITE_P (PageFiles, ServedPath, testing::Values (
    Served { "/",                              "index.html",                   "text/html" },
    Served { "/index.html",                    "index.html",                   "text/html" },
    Served { "/velmora.css",                   "velmora.css",                  "text/css" },
    Served { "/js/base.js",                    "js/base.js",                   "text/javascript" },
    Served { "/js/menu.js",                    "js/menu.js",                   "text/javascript" },
    Served { "/js/controls.js",                "js/controls.js",               "text/javascript" },
    Served { "/js/panels.js",                  "js/panels.js",                 "text/javascript" },
    Served { "/js/app.js",                     "js/app.js",                    "text/javascript" },
    Served { "/js/waves.js",                   "js/waves.js",                  "text/javascript" },
    Served { "/js/layouts.js",                 "js/layouts.js",                "text/javascript" },
    Served { "/plaque.jpg",                    "plaque.jpg",                   "image/jpeg" },
    Served { "/fonts/jost.woff2",              "fonts/jost.woff2",             "font/woff2" },
    Served { "/fonts/inter.woff2",             "fonts/inter.woff2",            "font/woff2" },
    Served { "/fonts/jetbrains-mono.woff2",    "fonts/jetbrains-mono.woff2",   "font/woff2" },
    Served { "/juce/index.js",                 "juce/index.js",                "text/javascript" },
    Served { "/juce/check_native_interop.js",  "juce/check_native_interop.js", "text/javascript" },
    // Only the first "/" is dropped: whatever precedes it does not matter.
    Served { "x/velmora.css",                  "velmora.css",                  "text/css" }));

// Parameterised with raw request strings that must get no answer.
class UnservedPath : public testing::TestWithParam<const char*> {};

TEST_P (UnservedPath, GivesNothing)
{
    EXPECT_FALSE (velmora::getResource (GetParam()).has_value());
}

// Each request must give an empty optional, never an empty resource.
INSTANTIATE_TEST_SUITE_P (NotFound, UnservedPath, testing::Values (
    "",                      // no "/" at all: the name is empty
    "index.html",            // no leading "/"
    "/Index.html",           // names match case-sensitively
    "/VELMORA.CSS",
    "/a/index.html",         // only the first "/" is removed
    "//index.html",
    "/index.html ",
    "/favicon.ico",
    "/js/",
    "/fonts/jost.woff",
    "/juce/package.json",    // lies beside JUCE's scripts but is not served
    "/../index.html"));

// Checks the other direction: every file in the manifest is served, not only the ones listed
// above.
TEST (ResourceProvider, EveryEmbeddedFileIsServedUnderItsManifestPath)
{
    const auto sources = embeddedSources();
    // Fails here when the manifest is missing or lists nothing, so the loop cannot pass vacuously.
    ASSERT_FALSE (sources.empty());

    for (const auto& [path, file] : sources)
    {
        SCOPED_TRACE (path);
        // Manifest paths carry no leading "/", so one is added to form the request the web view
        // sends.
        const auto resource = velmora::getResource ("/" + path);
        ASSERT_TRUE (resource.has_value());
        // Size is compared with the file on disk for every entry; full contents are compared only
        // for the listed pages.
        EXPECT_EQ ((juce::int64) resource->data.size(), file.getSize());
    }
}

TEST (MakeResource, CopiesExactlyTheGivenBytes)
{
    // Holds zero bytes inside, to show copying does not stop at the first zero.
    const unsigned char bytes[] { 'a', 0, 'b', 0 };

    // Only the first three bytes are asked for, so the trailing zero must not be copied.
    const auto resource = velmora::makeResource (bytes, 3, "text/plain");
    ASSERT_EQ (resource.data.size(), 3u);
    EXPECT_EQ (resource.data[0], std::byte { 'a' });
    EXPECT_EQ (resource.data[1], std::byte { 0 });
    EXPECT_EQ (resource.data[2], std::byte { 'b' });
    EXPECT_EQ (resource.mimeType, "text/plain");

    // A count of zero gives empty data but keeps the MIME type.
    const auto empty = velmora::makeResource (bytes, 0, "font/woff2");
    EXPECT_TRUE (empty.data.empty());
    EXPECT_EQ (empty.mimeType, "font/woff2");
}
