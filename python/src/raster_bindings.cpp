// Raster files to numpy arrays and back. Samples are read straight into the array's memory
// and written straight from it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "borrowed_raster.h"
#include "io/output_file.h"
#include "io/raster_file.h"
#include "io/raster_header.h"

namespace py = pybind11;

namespace tort::python {
namespace {

[[noreturn]] void ThrowOSError(const std::string& message) { Raise(PyExc_OSError, message); }

// Hands the container's array to numpy, which frees it when the array goes.
template <typename T>
py::array ToArray(std::unique_ptr<T[]> data, std::vector<py::ssize_t> shape) {
    T* raw = data.release();
    py::capsule owner(raw, [](void* p) { delete[] static_cast<T*>(p); });
    return py::array_t<T>(std::move(shape), raw, owner);
}

template <typename T>
py::array Read2D(const std::string& path) {
    F2DTModel<T> raster;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = LoadF2DT(path, raster);
    }
    if (!ok) {
        ThrowOSError("cannot read the raster file '" + path + "' (truncated or unreadable)");
    }
    return ToArray(std::move(raster.Data), {raster.H, raster.W});
}

template <typename T>
py::array Read3D(const std::string& path) {
    F3DTModel<T> raster;
    bool ok = false;
    {
        py::gil_scoped_release unlocked;
        ok = LoadF3DT(path, raster);
    }
    if (!ok) {
        ThrowOSError("cannot read the raster file '" + path + "' (truncated or unreadable)");
    }
    return ToArray(std::move(raster.Data), {raster.Z, raster.H, raster.W});
}

py::array ReadRaster(const std::string& path) {
    const int code = GetTypeFastDAtA(path);
    switch (code) {
        case 200:
        case static_cast<int>(
            RasterTypeCode::Colour2D):  // read as the grey mean of its three planes
            return Read2D<unsigned char>(path);
        case 201:
            return Read2D<int>(path);
        case 202:
            return Read2D<float>(path);
        case 203:
            return Read2D<double>(path);
        case 300:
            return Read3D<unsigned char>(path);
        case 301:
            return Read3D<int>(path);
        case 302:
            return Read3D<float>(path);
        case 303:
            return Read3D<double>(path);
        default:
            throw py::value_error("'" + path +
                                  "' is not a raster file of a readable type (type code " +
                                  std::to_string(code) + "; readable: 200-203, 210, 300-303)");
    }
}

int CheckedDimension(py::ssize_t n) {
    if (n > std::numeric_limits<int>::max()) {
        throw py::value_error("raster dimension too large for a raster file");
    }
    return static_cast<int>(n);
}

// Writes the samples of `array` (2D or 3D, C-contiguous) through `file`, straight from its
// memory, and puts the file in place. Returns the file's outcome.
template <typename T>
OutputStatus Write(const py::array& array, OutputFile& file) {
    const auto* data = static_cast<const T*>(array.data());
    const int w = CheckedDimension(array.shape(array.ndim() - 1));
    const int h = CheckedDimension(array.shape(array.ndim() - 2));
    const int z = array.ndim() == 2 ? 1 : CheckedDimension(array.shape(0));
    const RasterHeader header = array.ndim() == 2 ? RasterHeader{RasterTypeCodes<T>::k2D, w, h, 1}
                                                  : RasterHeader{RasterTypeCodes<T>::k3D, w, h, z};
    if (array.ndim() == 2) {
        detail::CheckedCount({w, h});
    } else {
        detail::CheckedCount({w, h, z});
    }
    py::gil_scoped_release unlocked;
    (void)WriteRasterData(file, header, data);
    return file.Commit();
}

// `array` is C-contiguous, 2D or 3D, of one of the four sample types. The file appears under
// its name only when complete, as the command line's outputs do: a regular file there is
// replaced only with `overwrite`, and anything else at the name (folder, device, FIFO,
// socket, symbolic link) is refused and left alone.
void WriteRaster(const std::string& path, const py::array& array, bool overwrite) {
    if (array.ndim() != 2 && array.ndim() != 3) {
        throw py::value_error("a raster has 2 or 3 dimensions");
    }
    if ((array.flags() & py::array::c_style) == 0) {
        throw py::value_error("the array must be C-contiguous");
    }
    // A file of no sample is one that every reader refuses: it is never written.
    if (array.size() == 0) {
        std::string shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d) {
            if (d > 0) {
                shape += ", ";
            }
            shape += std::to_string(array.shape(d));
        }
        Raise(PyExc_ValueError, "cannot write the raster file '" + path + "': the array (" + shape +
                                    ") holds no sample");
    }
    OutputFile file;
    try {
        if (file.Open(path, overwrite ? ExistingFile::Replace : ExistingFile::Keep)) {
            if (py::isinstance<py::array_t<unsigned char>>(array)) {
                (void)Write<unsigned char>(array, file);
            } else if (py::isinstance<py::array_t<std::int32_t>>(array)) {
                (void)Write<int>(array, file);
            } else if (py::isinstance<py::array_t<float>>(array)) {
                (void)Write<float>(array, file);
            } else if (py::isinstance<py::array_t<double>>(array)) {
                (void)Write<double>(array, file);
            } else {
                throw py::value_error("raster samples are uint8, int32, float32 or float64");
            }
        }
    } catch (const std::bad_alloc&) {
        throw py::value_error("raster too large for a raster file (more than 2^31 - 1 samples)");
    }
    switch (file.Status()) {
        case OutputStatus::Written:
            return;
        case OutputStatus::Kept:
            PyErr_SetString(PyExc_FileExistsError,
                            ("'" + path + "' exists; pass overwrite=True to replace it").c_str());
            throw py::error_already_set();
        case OutputStatus::Refused:
        case OutputStatus::Failed:
            break;
    }
    ThrowOSError("cannot write the raster file '" + path + "': " + file.Error());
}
}  // namespace

void AddRasterFunctions(py::module_& m) {
    m.def("read_raster", &ReadRaster, py::arg("path"));
    m.def("write_raster", &WriteRaster, py::arg("path"), py::arg("array"), py::arg("overwrite"));
}

}  // namespace tort::python
