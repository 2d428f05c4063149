// numpy arrays that take over the memory of a container the computation filled.
#pragma once

#include <pybind11/numpy.h>

#include <vector>

#include "containers/raster.h"

namespace tort::python {

/// A float64 array over the samples of `raster`, which it now owns: [z, y, x] for a volume,
/// H x W for a plane. `raster` is left as a default (1-sample) container.
template <typename Model>
pybind11::array_t<double> TakeArray(Model& raster) {
    std::vector<pybind11::ssize_t> shape;
    if constexpr (requires { raster.Z; }) {
        shape.push_back(raster.Z);
    }
    shape.push_back(raster.H);
    shape.push_back(raster.W);
    double* data = raster.Data.release();
    raster = Model();
    pybind11::capsule owner(data, [](void* p) { delete[] static_cast<double*>(p); });
    return pybind11::array_t<double>(shape, data, owner);
}

}  // namespace tort::python
