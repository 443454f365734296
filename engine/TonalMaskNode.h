#pragma once

#include "StftMaskBase.h"

namespace lab
{

/** Keeps the tonal lines of a spectrum and fades its flat floor: each bin's gain follows how
    far, in dB, it stands above the median of its kf neighbours; 0 at or below "floor", 1 from
    "top", a power law of exponent "k" in between. No absolute threshold is involved.
*/
class TonalMaskNode : public StftMaskBase
{
public:
    TonalMaskNode();
    ~TonalMaskNode() override;

    void setParam (const std::string& name, float value) override;
    const char* id() const override { return "tonal"; }
    const char* help() const override;
    std::vector<ParamDesc> params() const override;

    /** The gain of a bin whose magnitude over its local median is 10^excessLog10. */
    static float gainForExcess (float excessLog10, float k, float floorDb, float topDb) noexcept;

protected:
    void computeMask (float* maskToFill) override;
    void allocateScratch() override;
    void latchParams() override;
    int numMaskSteps() const override { return 5; }
    void maskStep (float* maskToFill, int step) override;

private:
    void gainsFromMedian (float* maskToFill, float kValue, float floorValue, float topValue) noexcept;

    float latchedK = 2.0f, latchedFloor = -12.0f, latchedTop = 18.0f;
    int kf = 33;
    float k = 2.0f, floorDb = -12.0f, topDb = 18.0f;

    std::vector<float> localMedian;
    std::vector<float> excessRatio;
    std::vector<float> medianWindow;

    int kfForRow = 33;    // latched when a row's median starts, so its quarters share one window
};

} // namespace lab
