/*
 * Implements a per-bin tonality mask on top of the STFT engine. For each bin, the channel-averaged
 * magnitude of the read slot is compared with a sliding median over kf neighbouring bins. The
 * excess in dB is mapped linearly from floor to top onto 0..1, then raised to the power k. Plain
 * frames compute the median and gains in one computeMask call. Staggered frames spread the median
 * over four quarter-range steps and then compute the gains from the latched settings.
 */
#include "TonalMaskNode.h"

#include "MedianFilters.h"
#include "ParamUtils.h"

#include <algorithm>
#include <cmath>

namespace lab
{

TonalMaskNode::TonalMaskNode()
{
    // Without a size setting, prepare picks a 4096-point transform.
    setSizeParam (4096.0f);
}

TonalMaskNode::~TonalMaskNode() = default;

// Unknown names are ignored.
void TonalMaskNode::setParam (const std::string& name, float value)
{
    if (name == "size")        setSizeParam (value);
    else if (name == "kf")     kf = toOddWidth (value, kf, 5, 129);
    else if (name == "k")      k = clampSetting (value, k, 0.25f, 4.0f);
    else if (name == "floor")  floorDb = clampSetting (value, floorDb, -36.0f, 0.0f);
    else if (name == "top")    topDb = clampSetting (value, topDb, 3.0f, 40.0f);
    else if (name == "mix")    setMixAmount (value);
    else if (name == "even")   setEvenAmount (value);
    else if (name == "ovl")    setOverlapParam (value);
    else if (name == "eco")    setEcoEnabled (value);
    else if (name == "off")    setOffsetParam (value);
    else if (name == "spread") setSpreadParam (value);
}

const char* TonalMaskNode::help() const
{
    return "Masque de tonalite par bin : exces en dB sur la mediane locale en frequence (kf bins), 0 sous "
           "floor, 1 a top, exposant k. Les raies passent, le plancher plat (souffle d'une caisse claire) "
           "s'eteint. Aucun seuil absolu. A placer devant decoh. Latence = size.";
}

std::vector<ParamDesc> TonalMaskNode::params() const
{
    return {
        { "size", 512, 16384, 4096, "ech", "taille de FFT (4096 = 11,7 Hz par bin), hop = size/4. STRUCTURE" },
        { "kf", 5, 129, 33, "bins", "largeur de la mediane locale (33 bins = 390 Hz a 4096/48k)" },
        { "k", 0.25f, 4, 2, "", "exposant du masque. 2 valide ; 3 n'ajoute rien (sature)" },
        { "floor", -36, 0, -12, "dB", "exces sous lequel le bin est eteint" },
        { "top", 3, 40, 18, "dB", "exces a partir duquel le bin passe entier" },
        { "mix", 0, 1, 1, "", "0 = sec (retarde), 1 = masque seul" },
        { "even", 0, 1, 0, "", "compensation RMS lente (2 s) et bornee (+-6 dB) de l'energie que le masque enleve. 0 = brut" },
        { "off", 0, 4095, 0, "ech", "decalage de phase interne (< hop) : place la trame lourde dans un autre bloc. Latence inchangee. STRUCTURE" },
        { "ovl", 2, 4, 4, "", "recouvrement de la STFT : 4 (Hann^2, hop n/4) ou 2 (sqrt-Hann, hop n/2 : moitie du calcul, masque deux fois moins souvent). STRUCTURE" },
        { "eco", 0, 1, 1, "", "1 = saute les FFT quand l'entree est nulle depuis plus longtemps que la memoire (sortie zero, identique)" },
    };
}

static float excessFraction (float excessLog10, float floorValue, float range) noexcept
{
    // For example, an excess log10 of 0.6 is 12 dB; with floor -12 and a range of 30 this gives
    // (12 + 12) / 30 = 0.8, which k = 2 turns into 0.64.
    return std::clamp ((20.0f * excessLog10 - floorValue) / range, 0.0f, 1.0f);
}

float TonalMaskNode::gainForExcess (float excessLog10, float kValue, float floorValue, float topValue) noexcept
{
    // The range is kept at least 1 dB, so the division stays finite even when top is not above
    // floor.
    const float g = excessFraction (excessLog10, floorValue, std::max (topValue - floorValue, 1.0f));
    return kValue == 2.0f ? g * g : std::pow (g, kValue);
}

void TonalMaskNode::allocateScratch()
{
    localMedian.assign (static_cast<size_t> (numBins), 0.0f);
    excessRatio.assign (static_cast<size_t> (numBins), 0.0f);
    // This has room for the widest median setParam allows, 129 bins.
    medianWindow.assign (130, 0.0f);
}

// The staggered gain step reads these copies, so a setting changed between steps cannot mix two
// parameter sets in one frame.
void TonalMaskNode::latchParams()
{
    latchedK = k;
    latchedFloor = floorDb;
    latchedTop = topDb;
}

void TonalMaskNode::gainsFromMedian (float* maskToFill, float kValue, float floorValue, float topValue) noexcept
{
    const float* row = magnitudeRow (readSlot);

    float* excess = excessRatio.data();
    const float* median = localMedian.data();

    // The small offsets keep the logarithm finite on zero bins; a zero bin with a zero median
    // gives an excess of 0 dB.
    for (int i = 0; i < numBins; ++i)
        excess[i] = std::log10 ((row[i] + 1.0e-9f) / (median[i] + 1.0e-9f));

    // The square's loop has no call in it, so that it runs on vectors.
    if (kValue == 2.0f)
    {
        const float range = std::max (topValue - floorValue, 1.0f);

        for (int i = 0; i < numBins; ++i)
        {
            const float g = excessFraction (excess[i], floorValue, range);
            maskToFill[i] = g * g;
        }

        return;
    }

    for (int i = 0; i < numBins; ++i)
        maskToFill[i] = gainForExcess (excess[i], kValue, floorValue, topValue);
}

void TonalMaskNode::computeMask (float* maskToFill)
{
    // The width is copied once per row, so the median is built from a single width throughout.
    kfForRow = kf;
    slidingMedian (magnitudeRow (readSlot), numBins, kfForRow, localMedian.data(), medianWindow.data(), 0, numBins);
    gainsFromMedian (maskToFill, k, floorDb, topDb);
}

void TonalMaskNode::maskStep (float* maskToFill, int step)
{
    // Each of the first four steps builds the median for a quarter of the bins. For example, 2049
    // bins give ranges starting at 0, 512, 1024 and 1536, with the last ending at 2049.
    if (step < 4)
    {
        if (step == 0)
            kfForRow = kf;

        const int b = numBins;
        slidingMedian (magnitudeRow (readSlot), b, kfForRow, localMedian.data(), medianWindow.data(),
                       step * b / 4, (step + 1) * b / 4);
        return;
    }

    // Every step from 4 on computes the gains from the finished median and the latched settings.
    gainsFromMedian (maskToFill, latchedK, latchedFloor, latchedTop);
}

} // namespace lab
