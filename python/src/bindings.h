// Registration of the compiled functions, one group per source file.
#pragma once

#include <pybind11/pybind11.h>

namespace tort::python {

/// read_raster, write_raster.
void AddRasterFunctions(pybind11::module_& m);

/// read_image.
void AddImageFunctions(pybind11::module_& m);

/// geodesic_distance.
void AddDistanceFunctions(pybind11::module_& m);

/// prepare_phase, point_tortuosity.
void AddPointFunctions(pybind11::module_& m);

/// face_tortuosity.
void AddFaceFunctions(pybind11::module_& m);

}  // namespace tort::python
