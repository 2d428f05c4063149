// numpy arrays that take over the memory of a container the computation filled.
#pragma once

#include <pybind11/numpy.h>

#include <vector>

#include "containers/raster.h"

namespace tort::python {

/// An array over the samples of `raster`, of their type, which it now owns: [z, y, x] for a
/// volume, H x W for a plane. `raster` is left as a default (1-sample) container.
template <typename Model>
auto TakeArray(Model& raster) {
    using Sample = typename decltype(raster.Data)::element_type;
    std::vector<pybind11::ssize_t> shape;
    if constexpr (requires { raster.Z; }) {
        shape.push_back(raster.Z);
    }
    shape.push_back(raster.H);
    shape.push_back(raster.W);
    Sample* data = raster.Data.release();
    raster = Model();
    pybind11::capsule owner(data, [](void* p) { delete[] static_cast<Sample*>(p); });
    return pybind11::array_t<Sample>(shape, data, owner);
}

}  // namespace tort::python
