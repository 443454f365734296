#pragma once

// Our own reading of a saved state's XML text, in the form our writer writes it, with the counts
// the restore's bounds are set on; and the framework's reading of a text put in the same form.

#include "OwnDecoding.h"
#include "SavedStateBounds.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmorafuzz
{

/** An element of a state: its tag, its attributes in their order, its child elements. */
struct StateElement
{
    juce::String tag;
    std::vector<std::pair<juce::String, juce::String>> attributes;
    std::vector<StateElement> children;

    const juce::String* attribute (const juce::String& name) const
    {
        for (auto& [n, v] : attributes)
            if (n == name)
                return &v;

        return nullptr;
    }
};

/** The framework's reading of an element, in our form: text between elements is no element. */
inline StateElement fromFramework (const juce::XmlElement& xml)
{
    StateElement element { xml.getTagName(), {}, {} };

    for (int i = 0; i < xml.getNumAttributes(); ++i)
        element.attributes.emplace_back (xml.getAttributeName (i), xml.getAttributeValue (i));

    for (auto* child : xml.getChildIterator())
        if (! child->isTextElement())
            element.children.push_back (fromFramework (*child));

    return element;
}

/** The XML text of a state read as our writer writes it: the framework's framing, a
    declaration, comments, elements of ASCII names with quoted attributes, the five predefined and
    numeric character references, white space between elements, all of it UTF-8. A text in that
    form is read whole (ourForm) when its elements and distinct attribute names are within the
    documented bounds; its reference work is counted for the caller to hold against its bound.
    A state that is not framed, gives an attribute twice on one element or has another root
    than VELMORA (in any letter case) is refused; anything else leaves the verdict open. */
class OwnReading
{
public:
    enum class Verdict { ourForm, refuse, open };

    Verdict verdict = Verdict::open;
    juce::String why;
    StateElement root;

    int elements = 0;
    juce::uint64 work = 0;
    size_t textSize = 0;

    OwnReading (const void* data, size_t size)
    {
        const auto framed = statebounds::framedText (data, size);

        if (framed.data() == nullptr)
        {
            decide (Verdict::refuse, "not framed as a state");
            return;
        }

        text = framed.data();
        end = textSize = framed.size();
        read();

        if (verdict == Verdict::ourForm && ! isStrictUtf8 (text, end))
            decide (Verdict::open, "not UTF-8");
    }

    /** In our form, and its reference work within what a text of its size less sizeSlack bytes
        may cost. */
    bool withinBounds (size_t sizeSlack = 0) const
    {
        return verdict == Verdict::ourForm
            && work <= statebounds::workAllowed (textSize - std::min (sizeSlack, textSize));
    }

private:
    const char* text = nullptr;
    size_t end = 0, pos = 0;
    bool markupInComment = false;
    std::set<juce::String> names;

    void decide (Verdict v, const juce::String& reason)     { verdict = v; why = reason; }
    char at (size_t i) const                                { return i < end ? text[i] : 0; }
    bool startsHere (const char* s) const                   { return end - std::min (pos, end) >= std::strlen (s) && std::memcmp (text + pos, s, std::strlen (s)) == 0; }
    static bool isSpace (char c)                            { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart (char c)                        { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool isName (char c)                             { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

    bool skipPast (const char* closing)
    {
        const auto* found = std::search (text + pos, text + end, closing, closing + std::strlen (closing));

        if (found == text + end)
            return false;

        pos = (size_t) (found - text) + std::strlen (closing);
        return true;
    }

    // White space and comments; false at an unclosed comment.
    bool skipMisc()
    {
        for (;;)
        {
            while (isSpace (at (pos)))
                ++pos;

            if (! startsHere ("<!--"))
                return true;

            const auto start = pos += 4;

            if (! skipPast ("-->"))
                return false;

            // Markup or a reference inside a comment (or the declaration) is no longer our
            // writer's form.
            markupInComment = markupInComment || std::any_of (text + start, text + pos, [] (char c) { return c == '<' || c == '&'; });
        }
    }

    void read()
    {
        if (startsHere ("<?xml "))
        {
            const auto start = pos;

            if (! skipPast ("?>"))
                return;

            markupInComment = std::any_of (text + start + 2, text + pos, [] (char c) { return c == '<' || c == '&'; });
        }

        if (! skipMisc() || at (pos) != '<' || ! isNameStart (at (pos + 1)))
            return;

        if (! readElement (root))
            return;

        if (verdict != Verdict::open)
            return;

        if (! root.tag.equalsIgnoreCase ("VELMORA"))
            return decide (Verdict::refuse, "root " + root.tag);

        // Only white space and comments after the root, as our writer leaves it.
        if (! skipMisc() || pos < end || markupInComment)
            return;

        decide (Verdict::ourForm, {});
    }

    juce::String readName()
    {
        const auto start = pos;

        while (isName (at (pos)))
            ++pos;

        return juce::String (text + start, pos - start);
    }

    // One element and what it holds; false where the reading stops (the verdict says why).
    bool readElement (StateElement& element)
    {
        // Beyond the bounds the verdict stays open: neither nesting nor names go further.
        if (++elements > statebounds::maximumElements)
            return false;

        ++pos;
        element.tag = readName();

        for (;;)
        {
            const bool spaced = isSpace (at (pos));

            while (isSpace (at (pos)))
                ++pos;

            if (startsHere ("/>"))
            {
                pos += 2;
                return true;
            }

            if (at (pos) == '>')
            {
                ++pos;
                break;
            }

            if (! spaced || ! isNameStart (at (pos)))
                return false;

            const auto name = readName();

            while (isSpace (at (pos)))
                ++pos;

            if (at (pos++) != '=')
                return false;

            while (isSpace (at (pos)))
                ++pos;

            const auto quote = at (pos++);
            juce::String value;

            if ((quote != '"' && quote != '\'') || name.startsWith ("base64:") || ! readValue (quote, value))
                return false;

            if (element.attribute (name) != nullptr)
            {
                decide (Verdict::refuse, "attribute " + name + " given twice on " + element.tag);
                return false;
            }

            names.insert (name);

            if (names.size() > statebounds::maximumAttributeNames)
                return false;

            element.attributes.emplace_back (name, value);
        }

        // What it holds: white space, comments and elements, up to its closing tag.
        for (;;)
        {
            if (! skipMisc())
                return false;

            if (startsHere ("</"))
            {
                pos += 2;

                if (readName() != element.tag)
                    return false;

                while (isSpace (at (pos)))
                    ++pos;

                return at (pos++) == '>';
            }

            if (at (pos) != '<' || ! isNameStart (at (pos + 1)))
                return false;

            StateElement child;

            if (! readElement (child))
                return false;

            element.children.push_back (std::move (child));
        }
    }

    bool readValue (char quote, juce::String& value)
    {
        const auto start = pos;
        std::string decoded;

        for (; pos < end && text[pos] != quote; ++pos)
        {
            const auto c = text[pos];

            if (c == '<' || c == '\t' || c == '\n' || c == '\r')
                return false;

            if (c != '&')
            {
                decoded += c;
                continue;
            }

            work += statebounds::referenceCost (pos - start);
            const auto semicolon = std::find (text + pos, text + end, ';');

            if (semicolon == text + end || semicolon - (text + pos) > 12)
                return false;

            const std::string reference (text + pos + 1, semicolon);
            pos = (size_t) (semicolon - text);

            static const std::map<std::string, char> named { { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' } };

            if (const auto found = named.find (reference); found != named.end())
            {
                decoded += found->second;
                continue;
            }

            if (reference.size() < 2 || reference[0] != '#')
                return false;

            const bool hex = reference[1] == 'x';
            const auto digits = reference.substr (hex ? 2 : 1);

            if (digits.empty() || digits.find_first_not_of (hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                return false;

            const auto code = std::strtoull (digits.c_str(), nullptr, hex ? 16 : 10);

            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;

            decoded += juce::String::charToString ((juce::juce_wchar) code).toStdString();
        }

        if (pos >= end)
            return false;

        ++pos;
        value = juce::String::fromUTF8 (decoded.data(), (int) decoded.size());
        return true;
    }
};

} // namespace velmorafuzz
