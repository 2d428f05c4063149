#include "measure/bounds.h"

#include <algorithm>

namespace tort {

VoxelBox PhaseBounds(const F3DTModel<unsigned char>& phase) {
    VoxelBox box{phase.W, phase.H, phase.Z, -1, -1, -1};
    for (int z = 0; z < phase.Z; ++z) {
        for (int y = 0; y < phase.H; ++y) {
            const unsigned char* row = &phase(z, y, 0);
            for (int x = 0; x < phase.W; ++x) {
                if (row[x] == 255) {
                    box.minX = std::min(box.minX, x);
                    box.maxX = std::max(box.maxX, x);
                    box.minY = std::min(box.minY, y);
                    box.maxY = std::max(box.maxY, y);
                    box.minZ = std::min(box.minZ, z);
                    box.maxZ = std::max(box.maxZ, z);
                }
            }
        }
    }
    return box;
}

void CutToBox(F3DTModel<unsigned char>& raster, int minX, int minY, int minZ, int w, int h, int z) {
    if (minX == 0 && minY == 0 && minZ == 0 && w == raster.W && h == raster.H && z == raster.Z) {
        return;  // the box is the whole raster: no copy, no second volume in memory
    }
    F3DTModel<unsigned char> cut;
    Resize(cut, w, h, z);
    for (int cz = 0; cz < z; ++cz) {
        for (int cy = 0; cy < h; ++cy) {
            std::copy_n(&raster(cz + minZ, cy + minY, minX), w, &cut(cz, cy, 0));
        }
    }
    raster = std::move(cut);
}

}  // namespace tort
