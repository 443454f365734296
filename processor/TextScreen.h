#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/*  Text from outside (a saved state, a JSON file, a network body) is screened before the
    framework parses it: its parsers recurse without limit, split UTF-16 surrogate pairs and
    overflow integers inside their number readers. The saved-state reader and the editor's
    stores share these screens. */
namespace velmora
{

/** Whether the bytes up to the first zero byte (or size) are well-formed UTF-8: no stray or
    missing continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF. */
bool isWellFormedUtf8 (const char* text, size_t size) noexcept;

/** The text with every exponent of more than nine significant digits shortened to 999. The
    framework's number reader gathers an exponent's digits in an int, which overflows past nine
    of them; such an exponent lies far beyond any double's range either way, so the shorter one
    reads as the same infinity or zero. */
juce::String withBoundedExponents (const juce::String& text);

/** Bytes from outside decoded as text: UTF-16 in either byte order after its byte-order mark,
    otherwise UTF-8 with or without one. Decoding stops at the first U+0000, as the parsers
    would. Text that is not well-formed UTF-8 is read as the framework reads a file of such
    text (juce::File::loadFileAsString): each of its bytes as its Windows-1252 character, so a
    file another editor wrote in a Western 8-bit code page keeps its content. Nothing when
    UTF-16 text is not well-formed (an odd number of bytes, an unpaired surrogate). */
std::optional<juce::String> decodeText (const void* data, size_t size);

/** Bounds on what the framework's JSON parser spends on object members. It adds each member
    with a search through those its object already holds, so an object of n members costs about
    n * n / 2 steps; and it turns each key into an identifier, which a new name enters by an
    insertion into the process-wide sorted pool of them, moving every name after it. A document
    may therefore cost no more searches, all its objects together, than one object of
    maxJsonObjectMembers members, and hold no more than maxJsonKeys distinct keys (as written,
    escapes left as they are). Within both, a parse takes a fraction of a second on a busy
    machine, where 300000 tiny keys in one object would take minutes. A presets file of some
    4000 presets of 8 values each fits; a settings file within its size limit cannot reach
    either bound; an announcement of thousands of keys within the update checker's read cap
    can, and is refused. */
constexpr int maxJsonObjectMembers = 4096;
constexpr int maxJsonKeys = 8192;

/** JSON text from outside parsed with juce::JSON::parse after a screen:
    - nesting deeper than maxDepth is refused (the parser recurses once per level);
    - members beyond the bounds of maxJsonObjectMembers and maxJsonKeys are refused;
    - a minus sign that is not followed by a digit is refused (the parser would add up any
      character as a digit);
    - an integer beyond the int64 range and an exponent of more than nine significant digits,
      which overflow inside the parser, are rewritten into a form that it reads as the same
      double (an infinity or zero when out of range), ending where the number ended, so that
      what follows it is read as before; every other number is left as written.
    As with juce::JSON::parse, anything after the top-level object or array is ignored.
    Nothing when the screen refuses the text or the parser reports an error; otherwise the
    parser's result: an object or an array, or a void var for text that holds only white space. */
std::optional<juce::var> parseJsonScreened (const juce::String& text, int maxDepth);

/** decodeText, then parseJsonScreened: nothing when either refuses. */
std::optional<juce::var> parseJsonScreened (const void* data, size_t size, int maxDepth);

} // namespace velmora
