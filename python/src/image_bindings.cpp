// Images of every supported format to numpy arrays, with the voxel size the file states.
// Samples are read into a container whose memory numpy then owns: nothing is copied.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "io/image_file.h"
#include "io/number_text.h"

namespace py = pybind11;

namespace tort::python {
namespace {

template <typename T>
py::array TakeSamples(F3DTModel<T>& raster, bool isPlanar) {
    std::vector<py::ssize_t> shape;
    if (!isPlanar) {
        shape.push_back(raster.Z);
    }
    shape.push_back(raster.H);
    shape.push_back(raster.W);
    T* data = raster.Data.release();
    raster = F3DTModel<T>();
    py::capsule owner(data, [](void* p) { delete[] static_cast<T*>(p); });
    return py::array_t<T>(std::move(shape), data, owner);
}

// `rawSize` is W, H, Z (Z = 0 for a 2D image), `rawType` a sample type name and `rawOrder`
// "big" or "little" when the file holds raw samples; the Python side has checked them.
py::tuple ReadImageFile(const std::string& path, std::optional<std::vector<int>> rawSize,
                        std::optional<std::string> rawType, std::optional<std::string> rawOrder) {
    ImageReadOptions options;
    if (rawSize && rawType) {
        options.raw.w = (*rawSize)[0];
        options.raw.h = (*rawSize)[1];
        options.raw.z = (*rawSize)[2];
        options.raw.type = ParseSampleType(*rawType);
        options.raw.order = rawOrder == "big" ? std::endian::big : std::endian::little;
    }
    Volume volume;
    ImageInfo info;
    std::string reason;
    ImageStatus status = ImageStatus::Read;
    {
        py::gil_scoped_release unlocked;
        status = ReadImage(path, options, volume, info, reason);
    }
    const std::string message = "'" + path + "': " + reason;
    switch (status) {
        case ImageStatus::Read:
            break;
        case ImageStatus::Missing:
            Raise(PyExc_FileNotFoundError, message);
        case ImageStatus::NoMemory:
            Raise(PyExc_MemoryError, message);
        case ImageStatus::UnknownFormat:
            Raise(PyExc_ValueError, message);
        case ImageStatus::Invalid:
            Raise(PyExc_OSError, message);
    }
    py::array array =
        std::visit([&](auto& r) { return TakeSamples(r, volume.isPlanar); }, volume.samples);
    py::dict details;
    details["format"] = std::string(FormatWords(info.format));
    const VoxelSize& size = info.voxelSize;
    if (size.isStated) {
        details["spacing"] = volume.isPlanar ? py::make_tuple(size.y, size.x)
                                             : py::make_tuple(size.z, size.y, size.x);
    } else {
        details["spacing"] = py::none();
    }
    details["unit"] = Text(size.unit);
    details["spacing_source"] = std::string(VoxelSizeSourceWords(size.source));
    details["spacing_note"] =
        size.note.empty() ? py::object(py::none()) : py::object(Text(size.note));
    return py::make_tuple(array, details);
}

}  // namespace

void AddImageFunctions(py::module_& m) {
    m.def("read_image", &ReadImageFile, py::arg("path"), py::arg("raw_size") = py::none(),
          py::arg("raw_type") = py::none(), py::arg("raw_order") = py::none());
    // The check every voxel size passes, on the command line as in files.
    m.def("is_voxel_size", &IsVoxelSizeValue, py::arg("value"));
}

}  // namespace tort::python
