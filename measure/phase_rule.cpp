#include "measure/phase_rule.h"

#include <algorithm>

namespace tort {

int TakeCensus(const F3DTModel<unsigned char>& raster, FDTModel<unsigned char>& census) {
    if (census.N != kCensusSize) {
        Resize(census, kCensusSize);
    }
    Fill(census, 0);
    for (const unsigned char v : raster) {
        census(v) = 1;
    }
    return static_cast<int>(std::count(census.begin(), census.end(), 1));
}

void MapPhaseAndMask(F3DTModel<unsigned char>& phase, F3DTModel<unsigned char>& mask,
                     bool maskInput) {
    const int count = phase.Size();
    if (maskInput) {
        Resize(mask, phase.W, phase.H, phase.Z);
        for (int i = 0; i < count; ++i) {
            const unsigned char v = phase(i);
            mask(i) = IsInsideMask(v) ? 255 : 0;
            phase(i) = IsPhaseIntensity(v, true) ? 255 : 0;
        }
    } else {
        mask = F3DTModel<unsigned char>();
        for (int i = 0; i < count; ++i) {
            phase(i) = IsPhaseIntensity(phase(i), false) ? 255 : 0;
        }
    }
}

}  // namespace tort
