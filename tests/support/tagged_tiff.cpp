#include "tests/support/tagged_tiff.h"

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tort::testing {
namespace {

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

}  // namespace

bool WriteTaggedTiff(const std::string& path, const F3DTModel<unsigned char>& samples,
                     const std::string& description, const TiffResolution& resolution) {
    const std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
    if (!tif) {
        return false;
    }
    TIFF* t = tif.get();
    const auto w = static_cast<std::uint32_t>(samples.W);
    const auto h = static_cast<std::uint32_t>(samples.H);
    std::vector<unsigned char> row(w);
    for (int z = 0; z < samples.Z; ++z) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t{8});
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, std::uint16_t{PHOTOMETRIC_MINISBLACK});
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        if (z == 0 && !description.empty()) {
            TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        }
        if (z == 0 && resolution.x) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(*resolution.x));
            TIFFSetField(t, TIFFTAG_YRESOLUTION,
                         static_cast<float>(resolution.y.value_or(*resolution.x)));
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT,
                         static_cast<std::uint16_t>(resolution.resolutionUnit));
        }
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                row[x] = samples(z, static_cast<int>(y), static_cast<int>(x));
            }
            if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
                return false;
            }
        }
        if (TIFFWriteDirectory(t) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace tort::testing
