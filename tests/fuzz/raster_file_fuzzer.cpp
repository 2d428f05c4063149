// Raster files of any content: every reader either fills its container with exactly the
// header's dimensions or refuses, without a crash and without allocating more than the file
// can hold.
#include <cstddef>
#include <cstdint>

#include "io/byte_raster.h"
#include "io/raster_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

template <typename Raster>
void CheckRead(bool ok, const Raster& r, std::size_t fileSize, std::size_t sampleSize) {
    // A raster read in full cannot hold more samples than the file has bytes for.
    if (ok && static_cast<std::size_t>(r.Size()) * sampleSize > fileSize) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tort::fuzz::InputFile(data, size, "raster.fda");
    (void)tort::GetTypeFastDAtA(path);
    const tort::ByteRaster bytes = tort::ReadByteRaster(path);
    CheckRead(bytes.status == tort::ByteRasterStatus::Read, bytes.samples, size,
              bytes.IsInt() ? 4 : 1);
    tort::F2DTModel<unsigned char> grey;
    CheckRead(tort::LoadF2DT(path, grey), grey, size, 1);
    tort::F3DTModel<double> d;
    CheckRead(tort::LoadF3DT(path, d), d, size, 8);
    return 0;
}
