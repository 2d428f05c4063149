// Registration of the compiled functions, one group per source file.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tort::python {

/// `text` as a Python string, read as UTF-8 with any byte that is not UTF-8 (a unit in Latin-1
/// from an older file, a file name in another encoding) kept as a backslash escape: turning
/// a file's text into a string never raises.
inline pybind11::str Text(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (decoded == nullptr) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

/// Raises the Python exception `type` with `message` (made a string by Text).
[[noreturn]] inline void Raise(PyObject* type, const std::string& message) {
    PyErr_SetObject(type, Text(message).ptr());
    throw pybind11::error_already_set();
}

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
