// Which addresses from outside may be handed to the desktop: only plain ones on the maker's
// own site.
#include <MakerSite.h>

#include <gtest/gtest.h>

namespace site = velmora::site;

namespace
{
    // One address and whether site::isSafeSiteAddress must accept it; `what` labels the row in
    // failure messages.
    struct AddressCase
    {
        const char* what;
        juce::String address;
        bool safe;
    };

    // The root's parts, to build addresses that differ from it in exactly one of them.
    const juce::String scheme = site::root().upToFirstOccurrenceOf ("://", false, false);
    const juce::String authority = site::root().fromFirstOccurrenceOf ("://", false, false).upToFirstOccurrenceOf ("/", false, false);
    // The scheme the root does not use, so the "another scheme" row differs from an accepted
    // address in its scheme alone, whichever scheme the build's root has.
    const juce::String otherScheme = scheme == "https" ? "http" : "https";

    // Accepted rows keep the root's exact scheme and authority and add a path, query, fragment or
    // well-formed percent escapes; refused rows change scheme case, host, port or user info, or
    // add white space, quotes, shell characters, non-ASCII text or broken escapes.
    std::vector<AddressCase> addressCases()
    {
        const auto root = site::root();

        // The escape rows expect a percent sign to be followed by two hex digits without regard to
        // the byte they encode: "%00" is accepted while "%2g" and a trailing "%" are refused; the
        // row without the final slash shows that the root itself ends in one.
        return {
            { "the download page",           site::productPage() + "/download",                              true },
            { "a query and a fragment",      root + "products/velmora/download?v=1.2.0&os=linux#top",        true },
            { "percent escapes",             root + "files/Velmora%201.2.0.zip",                             true },
            { "an at sign in the path",      root + "@someone/page",                                         true },
            { "the root alone",              root,                                                           true },

            { "another scheme",              otherScheme + "://" + authority + "/products/velmora",          false },
            { "the scheme in capitals",      scheme.toUpperCase() + "://" + authority + "/products/velmora", false },
            { "another host",                scheme + "://example.com/products/velmora",                     false },
            { "a host that extends it",      scheme + "://" + authority + ".example.com/products",           false },
            { "another port",                scheme + "://" + authority + ":8443/products/velmora",          false },
            { "user info",                   scheme + "://user:pw@" + authority + "/products/velmora",       false },
            // The same address when the host has no letters (a test build's 127.0.0.1).
            { "the host in capitals",        scheme + "://" + authority.toUpperCase() + "/products",         authority.toUpperCase() == authority },
            { "no address",                  "",                                                             false },
            { "the root without its slash",  root.dropLastCharacters (1),                                    false },
            { "a space",                     root + "products/velmora download",                             false },
            { "a quote",                     root + "products/velmora'",                                     false },
            { "a double quote",              root + "products/\"velmora",                                    false },
            { "a command substitution",      root + "$(touch x)",                                            false },
            { "a backtick",                  root + "`id`",                                                  false },
            { "a semicolon",                 root + "a;b",                                                   false },
            { "a backslash",                 root + "a\\b",                                                  false },
            { "a line break",                root + "a\nb",                                                  false },
            { "a non-ASCII letter",          root + juce::String::fromUTF8 ("caf\xc3\xa9"),                  false },
            { "a bare percent",              root + "100%",                                                  false },
            { "a broken escape",             root + "%2g",                                                   false },
            { "a NUL escape is plain text",  root + "%00",                                                   true },
        };
    }
}

// Each failure prints the label and the address tried, so a single loop covers every row.
TEST (MakerSite, OnlyPlainAddressesOnTheSiteItselfAreSafe)
{
    for (const auto& c : addressCases())
        EXPECT_EQ (site::isSafeSiteAddress (c.address), c.safe) << c.what << ": " << c.address;
}

// The subject names product and version with the space written as %20, the form the "support"
// destination is also expected to hand to the desktop.
TEST (MakerSite, TheSupportMailNamesTheProductAndVersion)
{
    EXPECT_EQ (site::supportMailLink(), "mailto:" + site::supportAddress() + "?subject=Velmora%201.1.0");
}
