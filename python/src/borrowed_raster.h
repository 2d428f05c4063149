// Rasters over memory that numpy owns, for the library functions that take containers.
#pragma once

#include "containers/raster.h"

namespace tort::python {

/// A container (F2DTModel or F3DTModel) whose array is someone else's buffer of w x h (x z)
/// samples. The container never frees it: the buffer is handed back before the container is
/// destroyed, on every path.
template <typename Model>
class BorrowedRaster {
public:
    template <typename T>
    BorrowedRaster(T* data, int w, int h, int z = 1) {
        raster_.Data.reset(data);
        raster_.W = w;
        raster_.H = h;
        if constexpr (requires { raster_.Z; }) {
            raster_.Z = z;
        }
    }
    BorrowedRaster(const BorrowedRaster&) = delete;
    BorrowedRaster& operator=(const BorrowedRaster&) = delete;
    ~BorrowedRaster() { static_cast<void>(raster_.Data.release()); }

    Model& Get() { return raster_; }

private:
    Model raster_;
};

}  // namespace tort::python
