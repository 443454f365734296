#pragma once

// The bounds a restored state is held to, with the numbers the restore documents for them written
// here, and their counts on any text or element tree, made by nothing of the product's.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

namespace velmorafuzz::statebounds
{

// At most 256 elements in a state, its root among them.
constexpr int maximumElements = 256;

// At most 64 distinct attribute names in a whole state, all its elements together.
constexpr size_t maximumAttributeNames = 64;

// Reference work: each character reference in an attribute value costs a kilobyte of copying,
// and a copy of the value's bytes before it, each byte beyond the first 256 KiB counting twelve
// times. A state may cost at most 384 times the bytes of its text, and 256 KiB in any case.
constexpr juce::uint64 referenceFixedWork = 1024;
constexpr juce::uint64 cachedValueBytes = 256 * 1024;
constexpr juce::uint64 uncachedByteWork = 12;
constexpr juce::uint64 workPerTextByte = 384;
constexpr juce::uint64 workFloor = 256 * 1024;

inline juce::uint64 referenceCost (juce::uint64 bytesBefore)
{
    const auto cached = std::min (bytesBefore, cachedValueBytes);
    return referenceFixedWork + cached + (bytesBefore - cached) * uncachedByteWork;
}

inline juce::uint64 workAllowed (juce::uint64 textBytes)
{
    return std::max (workFloor, workPerTextByte * textBytes);
}

/** The XML text of a state in the framework's framing ("VC2!", a little-endian length taken as
    signed and above 0, the text), up to the length, the bytes there and its first zero; nothing
    when the framing is wrong. */
inline std::string_view framedText (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    if (size <= 8 || std::memcmp (bytes, "VC2!", 4) != 0 || (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4) <= 0)
        return {};

    const auto length = std::min ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), size - 8);
    const auto* text = bytes + 8;
    return { text, (size_t) (std::find (text, text + length, 0) - text) };
}

/** What the attributes of a text cost: its distinct attribute names, and its reference work
    (over the attribute values, each reference's cost). */
struct AttributeCounts
{
    std::set<std::string_view> names;
    juce::uint64 work = 0;
};

/** The attributes of every tag read up to the end of the root element, where an XML reader
    stops. Tags are read as XML has them: a name, then attributes written name="value" or
    name='value', with white space, comments and processing instructions allowed around the '=';
    a reading that meets anything else in a tag leaves that tag there. Text between tags,
    comments, CDATA and other declarations hold no attribute; a closing tag ends at its first
    '>'. */
inline AttributeCounts countAttributes (std::string_view text)
{
    const auto size = text.size();
    size_t pos = 0;
    AttributeCounts counts;
    auto& work = counts.work;

    const auto startsHere = [&] (const char* s) { return text.substr (pos, std::strlen (s)) == s; };
    const auto skipPast = [&] (const char* closing)
    {
        const auto found = text.find (closing, pos);
        pos = found == std::string_view::npos ? size : found + std::strlen (closing);
    };
    const auto isSpace = [] (char c) { return c == ' ' || (c >= 9 && c <= 13); };
    const auto isNameCharacter = [] (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
    };
    const auto skipSpace = [&]
    {
        for (;;)
        {
            while (pos < size && isSpace (text[pos]))
                ++pos;

            if (startsHere ("<!--"))            { pos += 4; skipPast ("-->"); }
            else if (startsHere ("<?"))         { pos += 2; skipPast ("?>"); }
            else                                return;
        }
    };

    // One tag's attributes, from after its name; whether it holds content.
    const auto readTag = [&]
    {
        for (;;)
        {
            skipSpace();

            if (startsHere ("/>"))      { pos += 2; return false; }
            if (startsHere (">"))       { pos += 1; return true; }

            const auto nameStart = pos;

            while (pos < size && isNameCharacter (text[pos]))
                ++pos;

            if (pos == nameStart)
                return false;

            counts.names.insert (text.substr (nameStart, pos - nameStart));
            skipSpace();

            if (pos >= size || text[pos++] != '=')
                return false;

            skipSpace();

            if (pos >= size || (text[pos] != '"' && text[pos] != '\''))
                return false;

            const auto quote = text[pos++];
            const auto valueStart = pos;

            for (; pos < size && text[pos] != quote; ++pos)
                if (text[pos] == '&')
                    work += referenceCost (pos - valueStart);

            if (pos >= size)
                return false;

            ++pos;
        }
    };

    skipSpace();

    for (int depth = 0; pos < size;)
    {
        if (text[pos] != '<')
        {
            ++pos;
            continue;
        }

        if (startsHere ("<!--"))                { pos += 4; skipPast ("-->"); continue; }
        if (startsHere ("<?"))                  { pos += 2; skipPast ("?>"); continue; }
        if (startsHere ("<![CDATA["))           { pos += 9; skipPast ("]]>"); continue; }
        if (startsHere ("<!"))                  { pos += 2; skipPast (">"); continue; }

        if (startsHere ("</"))
        {
            skipPast (">");

            if (--depth <= 0)
                break;

            continue;
        }

        ++pos;

        while (pos < size && isNameCharacter (text[pos]))
            ++pos;

        if (readTag())
            ++depth;
        else if (depth == 0)
            break;
    }

    return counts;
}

/** The elements of a text as the bound on them counts them: every '<' that opens neither a
    closing tag, a comment or other declaration, nor a processing instruction, all through the
    text (a declaration that begins it aside). */
inline int countElements (std::string_view text)
{
    size_t i = text.find_first_not_of (" \t\n\v\f\r");
    i = i == std::string_view::npos ? text.size() : i + (text.substr (i, 2) == "<?" ? 2 : 0);
    int elements = 0;

    for (; (i = text.find ('<', i)) != std::string_view::npos; ++i)
        if (i + 1 >= text.size() || (text[i + 1] != '/' && text[i + 1] != '!' && text[i + 1] != '?'))
            ++elements;

    return elements;
}

/** Markup the restore refuses, which the framework's reader could not read safely: a markup
    declaration other than a comment, a processing instruction after the one that may begin the
    text. Empty when there is none. */
inline juce::String refusedMarkup (std::string_view text)
{
    size_t i = text.find_first_not_of (" \t\n\v\f\r");
    i = i == std::string_view::npos ? text.size() : i + (text.substr (i, 2) == "<?" ? 2 : 0);

    for (; (i = text.find ('<', i)) != std::string_view::npos; ++i)
    {
        if (text.substr (i, 2) == "<?")
            return "a processing instruction inside the text";

        if (text.substr (i, 2) == "<!" && text.substr (i, 4) != "<!--")
            return "a markup declaration";
    }

    return {};
}

} // namespace velmorafuzz::statebounds
