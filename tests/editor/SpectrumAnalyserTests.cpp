// The spectrum analyser on a tap filled by the test: levels against a reference computed here in
// double precision, smoothing, quarter-dB rounding, the silent-frame rule, overrun detection
// and rebuilding for a new sample rate.
#include "AllocationCounter.h"

#include <SpectrumAnalyser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

using velmora::SpectrumAnalyser;
using velmora::SpectrumFeed;

namespace
{
    constexpr int frameSize = SpectrumAnalyser::frameSize;
    constexpr int numBands = SpectrumAnalyser::numBands;
    constexpr double pi = 3.14159265358979323846;

    // Writes a signal into the tap so that its newest frameSize samples are signal(0..N-1), and
    // the write position stands at `endPos`.
    template <typename Signal>
    void fillTap (lab::SpectrumTap& tap, std::uint32_t endPos, Signal signal)
    {
        const auto first = endPos - static_cast<std::uint32_t> (frameSize);

        for (int k = 0; k < frameSize; ++k)
            tap.samples[(size_t) lab::SpectrumTap::wrap (first + (std::uint32_t) k)].store (static_cast<float> (signal (k)));

        tap.writePos.store (endPos);
    }

    void fillSine (lab::SpectrumTap& tap, double hz, double sampleRate, double amplitude = 1.0, std::uint32_t endPos = 50000)
    {
        fillTap (tap, endPos, [=] (int k) { return amplitude * std::sin (2.0 * pi * hz * k / sampleRate); });
    }

    void fillSilence (lab::SpectrumTap& tap)
    {
        fillTap (tap, tap.writePos.load(), [] (int) { return 0.0; });
    }

    // The band levels in dB, unsmoothed and floored, of a full-scale sine, computed from the
    // definitions: a periodic Hann window, a direct DFT in double precision, bin powers summed
    // between fractional band edges. Bins further than `reach` from the sine are taken as
    // empty: a Hann window's side lobes there lie more than 100 dB down.
    std::vector<double> referenceLevels (double hz, double sampleRate, int reach = 120)
    {
        const double centre = hz * frameSize / sampleRate;
        const int lowBin = std::max (0, (int) centre - reach), highBin = std::min (frameSize / 2, (int) centre + reach);
        std::vector<double> binPower ((size_t) (frameSize / 2 + 1), 0.0);

        std::vector<double> windowed ((size_t) frameSize);

        for (int n = 0; n < frameSize; ++n)
            windowed[(size_t) n] = std::sin (2.0 * pi * hz * n / sampleRate) * (0.5 - 0.5 * std::cos (2.0 * pi * n / frameSize));

        for (int bin = lowBin; bin < highBin; ++bin)
        {
            std::complex<double> sum;

            for (int n = 0; n < frameSize; ++n)
                sum += windowed[(size_t) n] * std::polar (1.0, -2.0 * pi * (double) ((std::int64_t) bin * n % frameSize) / frameSize);

            binPower[(size_t) bin] = std::norm (sum);
        }

        // Power of bins 1..floor(x) plus the fraction of the next: the sum a band edge at
        // bin position x cuts off. The DC bin never counts.
        const auto powerBelow = [&] (double x)
        {
            x = std::clamp (x, 1.0, frameSize / 2.0);
            double total = 0.0;
            const int whole = (int) x;

            for (int bin = 0; bin < whole; ++bin)
                total += binPower[(size_t) bin];

            return total + (whole < frameSize / 2 ? binPower[(size_t) whole] * (x - whole) : 0.0);
        };

        const double scale = 1.0 / (frameSize * std::sqrt (3.0 / 32.0));
        std::vector<double> levels;

        for (int j = 0; j < numBands; ++j)
        {
            const auto edge = [&] (int i) { return std::pow (1000.0, i / 120.0) * 20.0 * frameSize / sampleRate; };
            const double power = std::max (0.0, powerBelow (edge (j + 1)) - powerBelow (edge (j)));
            levels.push_back (std::max (-78.0, 20.0 * std::log10 (std::sqrt (power) * scale + 1e-9)));
        }

        return levels;
    }

    std::vector<float> converge (SpectrumAnalyser& analyser, const lab::SpectrumTap& tap, int frames = 80)
    {
        std::vector<float> levels;

        for (int i = 0; i < frames; ++i)
            EXPECT_TRUE (analyser.analyse (tap, levels));

        return levels;
    }

    int loudestBand (const std::vector<float>& levels)
    {
        return (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
    }

    std::vector<float> toFloats (const juce::Array<juce::var>& frame)
    {
        std::vector<float> values;

        for (const auto& v : frame)
            values.push_back ((float) (double) v);

        return values;
    }
}

TEST (SpectrumAnalyser, ReportsNothingBeforeItIsPrepared)
{
    SpectrumAnalyser analyser;
    lab::SpectrumTap tap;
    std::vector<float> levels;
    EXPECT_FALSE (analyser.analyse (tap, levels));
    EXPECT_TRUE (levels.empty());
}

TEST (SpectrumAnalyser, BandEdgesRunFromTwentyHertzToTwentyKilohertzInBins)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        SpectrumAnalyser analyser;
        analyser.prepare (rate);
        const auto& edges = analyser.getBandEdges();
        ASSERT_EQ (edges.size(), (size_t) numBands + 1);
        EXPECT_NEAR (edges.front(), 20.0 * frameSize / rate, 1e-4);
        EXPECT_NEAR (edges.back(), 20000.0 * frameSize / rate, 2e-2);
        EXPECT_NEAR (edges[60], std::sqrt (1000.0) * 20.0 * frameSize / rate, 1e-3);
    }
}

TEST (SpectrumAnalyser, FullScaleSineConvergesToTheReferenceLevels)
{
    struct Case { double hz, rate; };

    for (auto c : { Case { 1000.0, 48000.0 }, Case { 250.0, 44100.0 }, Case { 6510.0, 96000.0 } })
    {
        SCOPED_TRACE (c.hz);
        lab::SpectrumTap tap;
        fillSine (tap, c.hz, c.rate);

        SpectrumAnalyser analyser;
        analyser.prepare (c.rate);
        const auto levels = converge (analyser, tap);
        const auto reference = referenceLevels (c.hz, c.rate);

        ASSERT_EQ (levels.size(), (size_t) numBands);

        // The running sums are single precision: a band more than 60 dB below a tone that lies
        // under it is the difference of two sums that both hold the tone, and keeps only a few
        // significant bits.
        for (int j = 0; j < numBands; ++j)
            EXPECT_NEAR (levels[(size_t) j], reference[(size_t) j], reference[(size_t) j] > -60.0 ? 0.01 : 1.5) << "band " << j;

        // Parseval: a full-scale sine carries 0 dB in all, whichever bands share it.
        double total = 0.0;

        for (auto level : levels)
            if (level > -70.0f)
                total += std::pow (10.0, level / 10.0);

        EXPECT_NEAR (10.0 * std::log10 (total), 0.0, 0.01);
    }
}

TEST (SpectrumAnalyser, ASineWellInsideOneBandReadsZeroDecibels)
{
    // 20 × 10^(100.5 / 40) Hz sits half way between the edges of band 100, about 64 bins from
    // each at 48 kHz.
    const double hz = 20.0 * std::pow (10.0, 100.5 / 40.0);
    lab::SpectrumTap tap;
    fillSine (tap, hz, 48000.0);

    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    const auto levels = converge (analyser, tap);

    EXPECT_EQ (loudestBand (levels), 100);
    EXPECT_NEAR (levels[100], 0.0f, 0.01f);
    EXPECT_EQ (levels[98], -78.0f);
    EXPECT_EQ (levels[102], -78.0f);
}

TEST (SpectrumAnalyser, LevelsRiseBy55PercentAndFallBy11PercentOfTheDistancePerFrame)
{
    const double hz = 20.0 * std::pow (10.0, 100.5 / 40.0);
    const double target = referenceLevels (hz, 48000.0)[100];
    lab::SpectrumTap tap;
    fillSine (tap, hz, 48000.0);

    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    std::vector<float> levels;
    double expected = -78.0;

    for (int frame = 0; frame < 6; ++frame)
    {
        ASSERT_TRUE (analyser.analyse (tap, levels));
        expected += (target - expected) * 0.55;
        EXPECT_NEAR (levels[100], expected, 0.01) << frame;
    }

    // Silence reads -180 dB before smoothing: the level slides towards it and is floored.
    const float settled = converge (analyser, tap)[100];
    fillSilence (tap);
    expected = settled;

    for (int frame = 0; frame < 6; ++frame)
    {
        ASSERT_TRUE (analyser.analyse (tap, levels));
        expected += (-180.0 - expected) * 0.11;
        EXPECT_NEAR (levels[100], std::max (-78.0, expected), 0.001) << frame;
    }

    const auto floored = converge (analyser, tap, 40);
    EXPECT_TRUE (std::all_of (floored.begin(), floored.end(), [] (float l) { return l == -78.0f; }));
}

TEST (SpectrumAnalyser, SamplesSoLargeTheirPowersOverflowLeaveNoBandStuck)
{
    // Random signs spread the overflow over every band.
    lab::SpectrumTap tap;
    juce::Random random (7);
    fillTap (tap, 50000, [&] (int) { return (random.nextBool() ? 1.0 : -1.0) * 3.0e30; });

    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    const auto loud = converge (analyser, tap, 5);
    EXPECT_TRUE (std::all_of (loud.begin(), loud.end(), [] (float l) { return std::isfinite (l); }));

    fillSine (tap, 1000.0, 48000.0);
    const auto after = converge (analyser, tap, 300);
    const auto reference = referenceLevels (1000.0, 48000.0);

    for (int j = 0; j < numBands; ++j)
        EXPECT_NEAR (after[(size_t) j], reference[(size_t) j], 0.01) << "band " << j;
}

TEST (SpectrumAnalyser, AFrameAllocatesNothingOnceTheTablesAreBuilt)
{
    lab::SpectrumTap tap;
    fillSine (tap, 1000.0, 48000.0);
    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    std::vector<float> levels (numBands);

    const testsupport::AllocationCounter counter;

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (analyser.analyse (tap, levels));

    EXPECT_EQ (counter.count(), 0);
}

TEST (SpectrumAnalyser, RoundsToQuarterDecibelsWithTiesToEven)
{
    struct Case { float level, sent; };

    for (auto c : { Case { -77.375f, -77.5f }, Case { -77.125f, -77.0f }, Case { -6.125f, -6.0f },
                    Case { -6.375f, -6.5f }, Case { -6.2f, -6.25f }, Case { -6.1f, -6.0f },
                    Case { 0.125f, 0.0f }, Case { 0.375f, 0.5f }, Case { 3.3f, 3.25f }, Case { -78.0f, -78.0f } })
        EXPECT_EQ (velmora::roundToQuarterDb (c.level), c.sent) << c.level;
}

TEST (SpectrumAnalyser, CopiesTheNewestFrameOldestFirstAcrossTheRingAndCounterEnds)
{
    for (std::uint32_t endPos : { 16384u, 20000u, 32768u + 5u, 0xFFFFFFFFu, 3u })
    {
        SCOPED_TRACE (endPos);
        lab::SpectrumTap tap;

        for (int cell = 0; cell < lab::SpectrumTap::size; ++cell)
            tap.samples[(size_t) cell].store ((float) cell);

        tap.writePos.store (endPos);
        std::vector<float> frame (frameSize);
        ASSERT_TRUE (SpectrumAnalyser::copyNewestFrame (tap, frame.data()));

        for (int k = 0; k < frameSize; k += 1000)
            EXPECT_EQ (frame[(size_t) k], (float) lab::SpectrumTap::wrap (endPos - 16384u + (std::uint32_t) k)) << k;

        EXPECT_EQ (frame.back(), (float) lab::SpectrumTap::wrap (endPos - 1u));
    }
}

TEST (SpectrumAnalyser, AFrameIsDroppedWhenTheWriterMovedPastHalfTheRing)
{
    struct Case { std::uint32_t before, after; bool kept; };

    for (auto c : { Case { 50000, 50000, true },
                    Case { 50000, 50000 + 16384, true },
                    Case { 50000, 50000 + 16385, false },
                    Case { 50000, 50000 + 32768, false },              // a whole lap
                    Case { 50000, 50000 + 32768 + 100, false },        // a lap and a bit: no small move
                    Case { 50000, 50000 + 3 * 32768 + 1024, false },
                    Case { 0xFFFFF000u, 0xFFFFF000u + 8192u, true },    // the counter wraps round
                    Case { 0xFFFFF000u, 0xFFFFF000u + 20000u, false },
                    Case { 50000, 0, false } })                          // cleared by a new prepare
        EXPECT_EQ (SpectrumAnalyser::writerStayedClear (c.before, c.after), c.kept) << c.before << " -> " << c.after;
}

TEST (SpectrumAnalyser, NoFrameTakenWhileAWriterLapsTheRingIsTorn)
{
    // A writer far faster than any audio thread, publishing every 1024 samples as the chain
    // does; each cell holds the position written into it. A frame kept must hold consecutive
    // positions, except that up to 1023 of its oldest samples may have been overwritten before
    // their overwriting was published.
    int kept = 0, dropped = 0, torn = 0;

    const auto race = [&]
    {
        lab::SpectrumTap tap;
        std::atomic<bool> stop { false };

        std::thread writer ([&]
        {
            std::uint32_t p = tap.writePos.load();

            while (! stop.load (std::memory_order_relaxed) && p < (1u << 24) - 4096u)
            {
                tap.samples[(size_t) lab::SpectrumTap::wrap (p)].store ((float) p, std::memory_order_relaxed);

                if ((++p & 1023) == 0)
                    tap.writePos.store (p, std::memory_order_release);
            }
        });

        // Wait for the writer to fill the ring once, so every cell holds its own position.
        while (tap.writePos.load() < 2u * (std::uint32_t) lab::SpectrumTap::size)
            std::this_thread::yield();

        std::vector<float> frame (frameSize);

        for (int attempt = 0; attempt < 4000 && tap.writePos.load() < (1u << 24) - 40000u; ++attempt)
        {
            if (! SpectrumAnalyser::copyNewestFrame (tap, frame.data()))
            {
                ++dropped;
                continue;
            }

            ++kept;
            const float newest = frame.back();

            for (int k = 1023; k < frameSize; ++k)
                if (frame[(size_t) k] != newest - (float) (frameSize - 1 - k))
                    ++torn;
        }

        stop = true;
        writer.join();
    };

    // On a busy machine the reader may be held back through a whole run of the writer and keep
    // nothing: runs go on until a frame has been kept.
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    do
        race();
    while (kept == 0 && juce::Time::getMillisecondCounter() < deadline);

    EXPECT_EQ (torn, 0);
    EXPECT_GT (kept, 0);
}

//==============================================================================
TEST (SpectrumFeed, SendsRoundedLevelsAndOnlyTheFirstOfARunOfSilentFrames)
{
    lab::SpectrumTap tap;
    fillSilence (tap);
    SpectrumFeed feed;

    // Silence from the start: nothing to draw, and nothing is sent.
    EXPECT_FALSE (feed.nextFrame (tap, 48000.0).has_value());
    EXPECT_FALSE (feed.nextFrame (tap, 48000.0).has_value());

    fillSine (tap, 1000.0, 48000.0);
    const auto loud = feed.nextFrame (tap, 48000.0);
    ASSERT_TRUE (loud.has_value());
    ASSERT_EQ (loud->size(), numBands);

    for (auto value : toFloats (*loud))
        EXPECT_EQ (value * 4.0f, std::round (value * 4.0f)) << value;

    EXPECT_FALSE (feed.isLastFrameSilent());

    // After the sound stops, frames keep coming while any band is above -77.5 dB, then exactly
    // one silent frame follows so the page draws the floor, then nothing.
    fillSilence (tap);
    std::vector<std::vector<float>> sent;
    int ticksAfterLastSend = 0;

    for (int tick = 0; tick < 200 && ticksAfterLastSend < 20; ++tick)
    {
        if (auto frame = feed.nextFrame (tap, 48000.0))
        {
            sent.push_back (toFloats (*frame));
            ticksAfterLastSend = 0;
        }
        else
        {
            ++ticksAfterLastSend;
        }
    }

    ASSERT_GE (sent.size(), 2u);
    ASSERT_EQ (ticksAfterLastSend, 20);

    for (size_t i = 0; i + 1 < sent.size(); ++i)
        EXPECT_GT (*std::max_element (sent[i].begin(), sent[i].end()), -77.5f) << i;

    EXPECT_LE (*std::max_element (sent.back().begin(), sent.back().end()), -77.5f);
    EXPECT_TRUE (feed.isLastFrameSilent());

    // The smoothed levels are not floored: after a long silence they lie far below -78 dB, and
    // sound again takes a couple of attack steps to show.
    fillSine (tap, 1000.0, 48000.0);
    int ticksToShow = 1;

    while (! feed.nextFrame (tap, 48000.0).has_value() && ticksToShow < 10)
        ++ticksToShow;

    EXPECT_GE (ticksToShow, 2);
    EXPECT_LE (ticksToShow, 3);
    EXPECT_FALSE (feed.isLastFrameSilent());
}

TEST (SpectrumFeed, AnOverrunDropsOnlyThatFrame)
{
    // Sound in every cell, so that wherever the racing writer leaves its position, the frame
    // read there is not silent.
    lab::SpectrumTap tap;

    for (int cell = 0; cell < lab::SpectrumTap::size; ++cell)
        tap.samples[(size_t) cell].store ((float) std::sin (cell * 0.1));

    SpectrumFeed feed;

    // A writer racing through whole laps of the ring while frames are read.
    std::atomic<bool> done { false };
    std::thread racer ([&] { while (! done) tap.writePos.fetch_add (32768u * 2u + 4096u); });

    while (tap.writePos.load() == 0)
        std::this_thread::yield();

    // Tried until one frame is caught mid-race (the racer thread may be descheduled for a while
    // on a busy machine).
    int dropped = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (dropped == 0 && juce::Time::getMillisecondCounter() < deadline)
        if (! feed.nextFrame (tap, 48000.0).has_value())
            ++dropped;

    done = true;
    racer.join();
    EXPECT_GT (dropped, 0);

    // The writer has stopped: the next tick tries again and sends.
    EXPECT_TRUE (feed.nextFrame (tap, 48000.0).has_value());
}

TEST (SpectrumFeed, ANewSampleRateRebuildsTheEdgesAndRestartsEveryBand)
{
    lab::SpectrumTap tap;
    fillSine (tap, 1000.0, 48000.0);
    SpectrumFeed feed;

    for (int i = 0; i < 60; ++i)
        feed.nextFrame (tap, 48000.0);

    EXPECT_EQ (feed.getAnalyser().getSampleRate(), 48000.0);

    // The same samples now count as 96 kHz: the sine reads as 2 kHz, and every band starts over
    // from the floor with one attack step towards its new level.
    SpectrumAnalyser reference;
    reference.prepare (96000.0);
    const auto target = converge (reference, tap);

    const auto first = feed.nextFrame (tap, 96000.0);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (feed.getAnalyser().getSampleRate(), 96000.0);
    EXPECT_NEAR (feed.getAnalyser().getBandEdges().front(), 3.41f, 0.005f);

    const auto values = toFloats (*first);
    const int band = loudestBand (target);

    for (int j = 0; j < numBands; ++j)
        EXPECT_NEAR (values[(size_t) j], std::max (-78.0f, -78.0f + (target[(size_t) j] + 78.0f) * 0.55f), 0.125f + 1e-3f) << j;

    EXPECT_LT (values[(size_t) band], target[(size_t) band] - 10.0f);
}

TEST (SpectrumFeed, ARateNotAboveZeroMeans48kHz)
{
    for (double rate : { 0.0, -44100.0, std::nan ("") })
    {
        lab::SpectrumTap tap;
        fillSine (tap, 1000.0, 48000.0);
        SpectrumFeed feed;
        ASSERT_TRUE (feed.nextFrame (tap, rate).has_value());
        EXPECT_EQ (feed.getAnalyser().getSampleRate(), 48000.0) << rate;

        // Staying at that rate keeps the bands converging instead of restarting them.
        std::optional<juce::Array<juce::var>> last;

        for (int i = 0; i < 60; ++i)
            last = feed.nextFrame (tap, rate);

        ASSERT_TRUE (last.has_value());
        EXPECT_NEAR (toFloats (*last)[67], referenceLevels (1000.0, 48000.0)[67], 0.125 + 0.01);
    }
}
