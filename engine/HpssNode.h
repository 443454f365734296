#pragma once

#include "StftMaskBase.h"

#include <functional>

namespace lab
{

/** Harmonic/percussive separation by median filtering of the magnitude spectrum: per bin, a
    median across time (the last kt frames) against a median across frequency (kf bins),
    turned into a soft mask of exponent p. "out" 0 keeps the harmonic part, 1 the percussive
    part; the two masks sum to one. An optional tonality mask (tk > 0, p exactly 2) then keeps
    only bins that stand out above the local median of the harmonic magnitudes.
*/
class HpssNode : public StftMaskBase
{
public:
    HpssNode();
    ~HpssNode() override;

    void setParam (const std::string& name, float value) override;
    const char* id() const override { return "hpss"; }
    const char* help() const override;
    std::vector<ParamDesc> params() const override;

protected:
    void computeMask (float* maskToFill) override;
    void allocateScratch() override;
    void latchParams() override;
    int numMaskSteps() const override { return 7; }
    void maskStep (float* maskToFill, int step) override;

private:
    struct MaskSettings
    {
        float p, out, tk, tfloor, ttop;

        // Only an exponent of exactly 2 takes the tonality mask (the squared form of the mask).
        bool tonalityOn() const noexcept { return std::equal_to<float>() (p, 2.0f) && tk > 0.0f; }
    };

    MaskSettings current() const noexcept { return { p, out, tk, tfloor, ttop }; }

    void updateTimeMedian() noexcept;
    void rebuildSortedHistory() noexcept;
    void frequencyMedian (const float* row, float* result, int width, int begin, int end) noexcept;
    void softMask (float* maskToFill, const MaskSettings& s) noexcept;
    void excessRatio() noexcept;
    void applyTonality (float* maskToFill, const MaskSettings& s, int begin, int end) noexcept;

    float latchedP = 2.0f, latchedOut = 0.0f, latchedTk = 0.0f, latchedTfloor = -12.0f, latchedTtop = 18.0f;
    bool fast = false;
    bool vpow = false;
    int kf = 17;
    int tkf = 17;
    float p = 2.0f, out = 0.0f, tk = 0.0f, tfloor = -12.0f, ttop = 18.0f;

    std::vector<float> timeMedian;
    std::vector<float> freqMedian;
    std::vector<float> sortedHistory;    // per bin, historyFrames values ascending
    std::vector<float> medianWindow;
    std::vector<float> harmonicMagnitude;
    std::vector<float> tonalReference;
    std::vector<float> paddedRow;

    // Widths latched when a row's median starts, so its second half continues the same window.
    int kfForRow = 17;
    int tkfForRow = 17;

    // The frame count at the last update of the sorted lists. The lists miss frames when the
    // nine-frame network ran instead, or when a staggered frame was skipped for silence (no
    // mask step runs then); they are rebuilt from the history before they are next used.
    int sortedListsFrame = 0;

    bool sortedListsInStep() const noexcept;
};

} // namespace lab
