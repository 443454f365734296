#pragma once

// Whether a thread of this process is left in code that has been unmapped: a thread started by
// the plug-in's module, or by a library the module brought in, that outlives the module's
// unload. Such a thread crashes the host when it next runs, which may be long after the unload,
// so the threads are inspected rather than waited on.
//
// A thread's stack is read from its stack pointer to the end of the stack's mapping: its live
// frames with their return addresses, and the thread's descriptor, which the C library keeps
// there and which holds the function the thread was started with. A word there that points into
// code mapped while the module was loaded, and mapped no longer, is taken as the thread being
// bound to run there. The reading is conservative: a stale value in an unused slot counts too.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace hostsupport
{

struct Mapping
{
    std::uintptr_t start = 0, end = 0;
    bool executable = false;
    juce::String path;

    bool contains (std::uintptr_t address) const noexcept   { return address >= start && address < end; }
    bool operator== (const Mapping& other) const            { return start == other.start && end == other.end && path == other.path; }
};

/** This process's memory mappings, as /proc/self/maps lists them. */
inline std::vector<Mapping> processMappings()
{
    std::vector<Mapping> mappings;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());

    for (const auto& line : lines)
    {
        // "start-end perms offset device inode", then the path (which may hold spaces), if any.
        unsigned long start = 0, end = 0;
        char permissions[5] {};
        int pathOffset = 0;

        if (std::sscanf (line.toRawUTF8(), "%lx-%lx %4s %*s %*s %*s %n", &start, &end, permissions, &pathOffset) < 3
            || pathOffset == 0)
            continue;

        Mapping m;
        m.start = (std::uintptr_t) start;
        m.end = (std::uintptr_t) end;
        m.executable = permissions[2] == 'x';
        m.path = juce::String::fromUTF8 (line.toRawUTF8() + pathOffset).trim();
        mappings.push_back (m);
    }

    return mappings;
}

/** The code mapped now: take it while the module is loaded, to compare after its unload. */
inline std::vector<Mapping> codeMappings()
{
    std::vector<Mapping> code;

    for (const auto& m : processMappings())
        if (m.executable)
            code.push_back (m);

    return code;
}

/** The code of `before` that is no longer mapped. */
inline std::vector<Mapping> codeUnmappedSince (const std::vector<Mapping>& before)
{
    const auto now = codeMappings();
    std::vector<Mapping> gone;

    for (const auto& m : before)
        if (std::find (now.begin(), now.end(), m) == now.end())
            gone.push_back (m);

    return gone;
}

namespace detail
{
    inline const Mapping* find (const std::vector<Mapping>& mappings, std::uintptr_t address)
    {
        for (const auto& m : mappings)
            if (m.contains (address))
                return &m;

        return nullptr;
    }

    /** A thread's stack and instruction pointers while it waits, from the kernel; empty while
        it runs on a processor. */
    inline std::optional<std::pair<std::uintptr_t, std::uintptr_t>> stackAndProgramCounter (const juce::String& tid)
    {
        // "running", or the system call number (-1 when in none), its arguments, then the
        // stack pointer and the program counter.
        const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/task/" + tid + "/syscall")
                                                               .loadFileAsString().trim(), " ", "");

        if (fields.size() < 3 || fields[0] == "running")
            return {};

        const auto hex = [] (const juce::String& s) { return (std::uintptr_t) (s.startsWith ("0x") ? s.substring (2) : s).getHexValue64(); };
        return std::make_pair (hex (fields[fields.size() - 2]), hex (fields[fields.size() - 1]));
    }
}

/** Threads of this process, other than the calling one, that are left in the given code: each
    as "thread <id> (<name>): <why>". Threads that ended are not counted. */
inline juce::StringArray threadsLeftInCode (const std::vector<Mapping>& code)
{
    juce::StringArray found;

    if (code.empty())
        return found;

    const auto self = juce::String ((int) ::syscall (SYS_gettid));
    const int memory = ::open ("/proc/self/mem", O_RDONLY | O_CLOEXEC);

    if (memory < 0)
    {
        found.add ("/proc/self/mem cannot be read");
        return found;
    }

    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto tid = entry.getFileName();

        if (tid == self)
            continue;

        const auto label = "thread " + tid + " (" + entry.getChildFile ("comm").loadFileAsString().trim() + "): ";

        // A waiting thread shows its registers; one that stays on a processor, or waits for
        // one on a busy machine, for ten seconds is reported, as it cannot be inspected.
        std::optional<std::pair<std::uintptr_t, std::uintptr_t>> registers;

        for (int attempt = 0; attempt < 2000 && ! registers.has_value() && entry.isDirectory(); ++attempt)
            if (! (registers = detail::stackAndProgramCounter (tid)).has_value())
                juce::Thread::sleep (5);

        if (! entry.isDirectory())
            continue;

        if (! registers.has_value())
        {
            found.add (label + "kept running, could not be inspected");
            continue;
        }

        const auto [stackPointer, programCounter] = *registers;

        if (auto* m = detail::find (code, programCounter))
        {
            found.add (label + "runs in " + m->path);
            continue;
        }

        const auto mappings = processMappings();
        const auto* stack = detail::find (mappings, stackPointer);

        if (stack == nullptr)
            continue;

        // The live part of the stack, bounded in case the pointer sits deep in a large mapping.
        const auto end = std::min (stack->end, stackPointer + (std::uintptr_t) (4 << 20));
        std::vector<std::uintptr_t> words ((end - stackPointer) / sizeof (std::uintptr_t));
        const auto bytes = ::pread (memory, words.data(), words.size() * sizeof (std::uintptr_t), (off_t) stackPointer);

        for (size_t i = 0; bytes > 0 && i < (size_t) bytes / sizeof (std::uintptr_t); ++i)
        {
            if (auto* m = detail::find (code, words[i]))
            {
                found.add (label + "its stack leads into " + m->path);
                break;
            }
        }
    }

    ::close (memory);
    return found;
}

/** A test failure naming each thread left in this code. */
inline void expectNoThreadLeftIn (const std::vector<Mapping>& unloadedCode)
{
    const auto left = threadsLeftInCode (unloadedCode);
    EXPECT_TRUE (left.isEmpty()) << "threads left in unloaded code:\n" << left.joinIntoString ("\n");
}

} // namespace hostsupport
