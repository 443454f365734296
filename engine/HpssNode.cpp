/*
 * Fills the harmonic/percussive soft mask for the current frame of its StftMaskBase, either in one
 * call or spread over seven steps. The time median comes from per-bin sorted lists of the last kt
 * magnitudes, updated one frame at a time, or from a nine-input network when kt is 9. The
 * frequency median runs along the current row. Both feed a ratio mask. When tonality is on, the
 * harmonic magnitudes that mask produces are compared with their own frequency median, and the
 * result scales the mask down further.
 */
#include "HpssNode.h"

#include "MedianFilters.h"
#include "VectorKernels.h"
#include "ParamUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace lab
{

namespace
{
    // A value that could never be found again would stay in a sorted list for ever.
    float listValue (float magnitude) noexcept { return std::isfinite (magnitude) ? magnitude : 0.0f; }
}

HpssNode::HpssNode()
{
    // These go through the setters, so the derived sizes take the same path as a later change; the
    // values match the defaults that params() reports.
    setSizeParam (2048.0f);
    setHistoryParam (17);
    setLookParam (8);
}

HpssNode::~HpssNode() = default;

void HpssNode::setParam (const std::string& name, float value)
{
    // Names not listed here are ignored. Each helper is given the current value and a range along
    // with the new value.
    if (name == "size")        setSizeParam (value);
    else if (name == "kt")     setHistoryParam (toOddWidth (value, historyParam, 3, 65));
    else if (name == "look")   setLookParam (toIntSetting (value, lookParam, 0, 32));
    else if (name == "kf")     kf = toOddWidth (value, kf, 3, 65);
    else if (name == "p")      p = clampSetting (value, p, 0.5f, 4.0f);
    else if (name == "out")    out = clampSetting (value, out, 0.0f, 1.0f);
    else if (name == "mix")    setMixAmount (value);
    else if (name == "tk")     tk = clampSetting (value, tk, 0.0f, 4.0f);
    else if (name == "tkf")    tkf = toOddWidth (value, tkf, 5, 129);
    else if (name == "tfloor") tfloor = clampSetting (value, tfloor, -36.0f, 0.0f);
    else if (name == "ttop")   ttop = clampSetting (value, ttop, 3.0f, 40.0f);
    else if (name == "even")   setEvenAmount (value);
    else if (name == "ovl")    setOverlapParam (value);
    else if (name == "eco")    setEcoEnabled (value);
    else if (name == "off")    setOffsetParam (value);
    else if (name == "fast")   fast = value > 0.5f;
    else if (name == "vpow")   vpow = value > 0.5f;
    else if (name == "spread") setSpreadParam (value);
}

const char* HpssNode::help() const
{
    return "Separation harmonique / percussif par medianes (FitzGerald, 2010). Mediane le long du temps "
           "(kt trames) contre mediane le long de la frequence (kf bins), masque doux d'exposant p. "
           "out=0 : l'harmonique (a envoyer dans decoh), out=1 : le percussif. Les deux se resomment "
           "exactement. Latence n + look*hop.";
}

std::vector<ParamDesc> HpssNode::params() const
{
    return {
        { "size", 512, 8192, 2048, "ech", "taille de FFT, hop = size/4. STRUCTURE" },
        { "kt", 3, 65, 17, "trames", "largeur de la mediane temporelle (17 trames = 180 ms a 2048/48k). STRUCTURE" },
        { "look", 0, 32, 8, "trames", "trames d'AVANCE de la mediane temporelle = latence achetee. 8 = centree (validee), 0 = causale. STRUCTURE" },
        { "kf", 3, 65, 17, "bins", "largeur de la mediane frequentielle (17 bins = 400 Hz)" },
        { "p", 0.5f, 4, 2, "", "exposant du masque doux (2 = Wiener)" },
        { "out", 0, 1, 0, "", "0 = harmonique, 1 = percussif, entre les deux = melange des deux masques" },
        { "mix", 0, 1, 1, "", "0 = sec (retarde), 1 = masque seul" },
        { "tk", 0, 4, 0, "", "masque de TONALITE fusionne dans la meme STFT (exposant ; 0 = off). Remplace le noeud tonal : meme mecanisme (exces sur la mediane locale de l'harmonique masque), sans deuxieme STFT ni sa latence" },
        { "tkf", 5, 129, 17, "bins", "largeur de la mediane locale du masque de tonalite (17 bins = 400 Hz a 2048/48k)" },
        { "tfloor", -36, 0, -12, "dB", "masque de tonalite : exces sous lequel le bin est eteint" },
        { "ttop", 3, 40, 18, "dB", "masque de tonalite : exces a partir duquel le bin passe entier" },
        { "even", 0, 1, 0, "", "compensation RMS lente (2 s) et bornee (+-6 dB) de l'energie que le masque enleve. 0 = brut" },
        { "off", 0, 4095, 0, "ech", "decalage de phase interne (< hop) : place la trame lourde dans un autre bloc que les autres etages. Latence inchangee. STRUCTURE" },
        { "ovl", 2, 4, 4, "", "recouvrement de la STFT : 4 (Hann^2, hop n/4) ou 2 (sqrt-Hann, hop n/2 : moitie du calcul, masque deux fois moins souvent). STRUCTURE" },
        { "eco", 0, 1, 1, "", "1 = saute les FFT quand l'entree est nulle depuis plus longtemps que la memoire (sortie zero, identique)" },
    };
}

// Sizes depend on numBins and historyFrames, so this must run again whenever either changes.
// medianWindow has room for the widest window of 129 bins.
void HpssNode::allocateScratch()
{
    const auto bins = static_cast<size_t> (numBins);
    timeMedian.assign (bins, 0.0f);
    freqMedian.assign (bins, 0.0f);
    sortedHistory.assign (bins * static_cast<size_t> (historyFrames), 0.0f);
    medianWindow.assign (130, 0.0f);
    harmonicMagnitude.assign (bins, 0.0f);
    tonalReference.assign (bins, 0.0f);
    paddedRow.assign (bins + 24, 0.0f);
    sortedListsFrame = 0;
}

void HpssNode::latchParams()
{
    // maskStep reads only these copies, so a setParam arriving between two latchParams calls
    // cannot give the steps of one frame different settings.
    latchedP = p;
    latchedOut = out;
    latchedTk = tk;
    latchedTfloor = tfloor;
    latchedTtop = ttop;
}

//==============================================================================
void HpssNode::updateTimeMedian() noexcept
{
    const int kt = historyFrames;
    const int bins = numBins;

    // Nine full frames: one min/max network per bin gives the median the sorted lists would,
    // without keeping them. The lists (with a value that is not finite counted as 0) serve
    // while the history fills, and are rebuilt whenever they are needed again.
    if (kt == 9 && frameCount > 9)
    {
        // Together the nine slots hold the whole history, and the median does not depend on their
        // order. Returning here skips the update of sortedListsFrame, so sortedListsInStep later
        // reports the lists as stale.
        const float* rows[9];
        for (int j = 0; j < 9; ++j)
            rows[j] = magnitudeRow ((writeSlot + j) % kt);

        vectorKernels().median9 (rows, timeMedian.data(), bins, ! fast);
        return;
    }

    // m counts the frames actually held: frameCount while the history fills, kt afterwards.
    const int m = std::min (frameCount, kt);

    if (! sortedListsInStep())
    {
        rebuildSortedHistory();
    }
    else
    {
        const float* newest = magnitudeRow (writeSlot);
        const bool full = frameCount > kt;

        for (int k = 0; k < bins; ++k)
        {
            float* list = sortedHistory.data() + static_cast<size_t> (k) * static_cast<size_t> (kt);

            if (full)
            {
                // The outgoing value goes through listValue just as it did on insertion, so the
                // search finds it; shifting the rest down leaves the last slot free.
                float* found = std::lower_bound (list, list + kt, listValue (outgoingMagnitudes[static_cast<size_t> (k)]));

                if (found != list + kt)
                    std::memmove (found, found + 1, sizeof (float) * static_cast<size_t> (list + kt - found - 1));
            }

            const float value = listValue (newest[k]);
            // The search covers only the m - 1 values already held, and then the tail shifts up
            // one slot. Example: with kt 17 and a full history, 16 values remain after removal,
            // and the new one makes 17.
            float* at = std::lower_bound (list, list + m - 1, value);
            std::memmove (at + 1, at, sizeof (float) * static_cast<size_t> (list + m - 1 - at));
            *at = value;
        }
    }

    sortedListsFrame = frameCount;

    // Index m / 2 is the middle for odd m and the upper middle for even m while the history fills:
    // kt 17 full reads index 8, and frameCount 4 reads index 2.
    for (int k = 0; k < bins; ++k)
        timeMedian[static_cast<size_t> (k)] = sortedHistory[static_cast<size_t> (k) * static_cast<size_t> (kt) + static_cast<size_t> (m / 2)];
}

bool HpssNode::sortedListsInStep() const noexcept
{
    // The first frame after a reset starts from empty lists; the count stops at its largest
    // value on a very long run, where consecutive frames then carry the same count.
    return frameCount == 1
        || (frameCount > sortedListsFrame && frameCount - sortedListsFrame == 1)
        || (frameCount == INT_MAX && sortedListsFrame == INT_MAX);
}

void HpssNode::rebuildSortedHistory() noexcept
{
    const int kt = historyFrames;
    const int m = std::min (frameCount, kt);

    for (int k = 0; k < numBins; ++k)
    {
        float* list = sortedHistory.data() + static_cast<size_t> (k) * static_cast<size_t> (kt);

        for (int j = 0; j < m; ++j)
        {
            // The double modulo keeps the slot non-negative, because % of a negative number is
            // negative in C++. Example: writeSlot 2, kt 17 and j 5 give -3 % 17 = -3, then (-3 +
            // 17) % 17 = 14.
            const int slot = ((writeSlot - j) % kt + kt) % kt;
            list[j] = listValue (magnitudeRow (slot)[k]);
        }

        std::sort (list, list + m);
    }
}

void HpssNode::frequencyMedian (const float* row, float* result, int width, int begin, int end) noexcept
{
    // Width 17 takes the fixed-width routine with paddedRow as scratch; any other width uses the
    // general sliding median with medianWindow. begin and end let maskStep fill a row in two
    // halves.
    if (width == 17)
        median17 (paddedRow, row, numBins, result, begin, end);
    else
        slidingMedian (row, numBins, width, result, medianWindow.data(), begin, end);
}

void HpssNode::softMask (float* maskToFill, const MaskSettings& s) noexcept
{
    const float* row = magnitudeRow (readSlot);
    const float* h = timeMedian.data();
    const float* q = freqMedian.data();
    const float out = s.out;

    // The square's loop has no call in it, so that it runs on vectors.
    if (s.p == 2.0f)
    {
        float* harmonic = harmonicMagnitude.data();

        for (int k = 0; k < numBins; ++k)
        {
            // a is the harmonic share h² / (q² + h²); the 1e-12 makes an all-zero bin give 0
            // instead of 0/0. The blend a + out(1 - 2a) gives a at out 0 and 1 - a at out 1.
            // Example: h 3 and q 1 give a = 0.9, so the mask is 0.1 at out 1 and 0.5 at out 0.5.
            const float a = h[k] * h[k] / (q[k] * q[k] + h[k] * h[k] + 1.0e-12f);
            maskToFill[k] = a + out * (1.0f - 2.0f * a);
            // The masked magnitude is kept only on this path, because tonalityOn requires p of
            // exactly 2.
            harmonic[k] = row[k] * maskToFill[k];
        }

        return;
    }

    for (int k = 0; k < numBins; ++k)
    {
        const float hp = std::pow (h[k], s.p);
        const float a = hp / (std::pow (q[k], s.p) + hp + 1.0e-12f);
        maskToFill[k] = a + out * (1.0f - 2.0f * a);
    }
}

void HpssNode::excessRatio() noexcept
{
    // Overwrites the harmonic magnitudes with log10 of their ratio to the local median, so the
    // reference median must be complete before this runs; the 1e-9 keeps silent bins finite.
    for (size_t k = 0; k < harmonicMagnitude.size(); ++k)
        harmonicMagnitude[k] = std::log10 ((harmonicMagnitude[k] + 1.0e-9f) / (tonalReference[k] + 1.0e-9f));
}

void HpssNode::applyTonality (float* maskToFill, const MaskSettings& s, int begin, int end) noexcept
{
    const float span = std::max (s.ttop - s.tfloor, 1.0f);

    for (int k = begin; k < end; ++k)
    {
        // The excess in dB maps linearly from tfloor (0) to ttop (1) and is then raised to tk.
        // Example: tfloor -12, ttop 18 and an excess of 3 dB give 15 / 30 = 0.5, and tk 2 turns
        // that into 0.25.
        float t = std::clamp ((20.0f * harmonicMagnitude[static_cast<size_t> (k)] - s.tfloor) / span, 0.0f, 1.0f);
        t = s.tk == 2.0f ? t * t : std::pow (t, s.tk);
        maskToFill[k] *= t;
    }
}

//==============================================================================
void HpssNode::computeMask (float* maskToFill)
{
    // Runs every stage at once with the live settings rather than the latched ones.
    const auto s = current();
    updateTimeMedian();

    kfForRow = kf;
    frequencyMedian (magnitudeRow (readSlot), freqMedian.data(), kfForRow, 0, numBins);
    softMask (maskToFill, s);

    if (s.tonalityOn())
    {
        tkfForRow = tkf;
        frequencyMedian (harmonicMagnitude.data(), tonalReference.data(), tkfForRow, 0, numBins);
        excessRatio();
        applyTonality (maskToFill, s, 0, numBins);
    }
}

void HpssNode::maskStep (float* maskToFill, int step)
{
    // The steps of one frame depend on each other in order. Step 3 needs the time median from step
    // 0 and both frequency-median halves from steps 1 and 2. Step 4 needs the first
    // tonal-reference half from step 3 before excessRatio overwrites the harmonic magnitudes.
    const MaskSettings s { latchedP, latchedOut, latchedTk, latchedTfloor, latchedTtop };
    const int b = numBins;
    const int h = b / 2;
    // With vpow set and tk other than 2, step 5 applies tonality to the whole row and step 6 does
    // nothing.
    const bool oneStepPower = vpow && s.tk != 2.0f;

    switch (step)
    {
        case 0:
            updateTimeMedian();
            break;

        case 1:
            // The width is latched here, so step 2 continues the same window even if kf changes in
            // between; tkf is latched the same way in step 3.
            kfForRow = kf;
            frequencyMedian (magnitudeRow (readSlot), freqMedian.data(), kfForRow, 0, h);
            break;

        case 2:
            frequencyMedian (magnitudeRow (readSlot), freqMedian.data(), kfForRow, h, b);
            break;

        case 3:
            softMask (maskToFill, s);

            if (s.tonalityOn())
            {
                tkfForRow = tkf;
                frequencyMedian (harmonicMagnitude.data(), tonalReference.data(), tkfForRow, 0, h);
            }
            break;

        case 4:
            if (s.tonalityOn())
            {
                frequencyMedian (harmonicMagnitude.data(), tonalReference.data(), tkfForRow, h, b);
                excessRatio();
            }
            break;

        case 5:
            if (s.tonalityOn())
                applyTonality (maskToFill, s, 0, oneStepPower ? b : h);
            break;

        case 6:
            if (s.tonalityOn() && ! oneStepPower)
                applyTonality (maskToFill, s, h, b);
            break;

        default:
            break;
    }
}

} // namespace lab
