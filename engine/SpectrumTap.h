#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace lab
{

/** Ring of mono wet-signal samples that the chain writes on the audio thread and the editor's
    analyser reads on the message thread. The processor owns it; the chain only holds a pointer.

    Samples are relaxed atomics because a reader may look at a cell while it is being written;
    on x86-64 these compile to plain loads and stores. The write position is the only
    synchronisation: it is published with release stores and read with acquire loads.

    The write position counts every sample written since the last clear (modulo 2^32) rather
    than the ring index, which is its low bits. A reader comparing two positions therefore sees
    how far the writer really went, including whole laps of the ring that an index alone would
    hide.
*/
struct SpectrumTap
{
    static constexpr int size = 32768;
    static constexpr int mask = size - 1;

    SpectrumTap() : samples (size) { clear(); }

    void clear() noexcept
    {
        for (auto& s : samples)
            s.store (0.0f, std::memory_order_relaxed);

        writePos.store (0, std::memory_order_release);
    }

    static constexpr int wrap (std::uint32_t position) noexcept { return static_cast<int> (position & mask); }

    std::vector<std::atomic<float>> samples;
    std::atomic<std::uint32_t> writePos { 0 };
    std::atomic<bool> active { false };
};

} // namespace lab
