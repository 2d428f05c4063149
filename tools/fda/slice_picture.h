// Readable pictures of a slice, drawn with cairo: the slice enlarged by an integer factor
// (nearest neighbour, so that voxels stay sharp squares), a colour bar beside it with the ends
// of its range and the name of the quantity, a legend entry for "no value", and the axis and
// plane written under it. The layout depends on the slice size and the factor only, never on
// the fonts, so that the picture size and the places of the bar and legend are known.
#pragma once

#include <string>

#include "tools/fda/slice_image.h"

namespace tort {

/// A rectangle of pixels: left column, top row, width, height.
struct PixelRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

/// Where everything goes in a picture of a w x h slice drawn at `scale` pixels per voxel.
struct PictureLayout {
    int scale = 1;
    int width = 0;
    int height = 0;
    PixelRect slice;  ///< the enlarged slice
    PixelRect bar;    ///< the colour bar: the top row is the largest value, the bottom the smallest
    PixelRect swatch;  ///< the "no value" legend square (colour pictures only)
};

/// Slices are enlarged until their longer side has at least this many pixels.
inline constexpr int kPictureMinSide = 512;

/// The longest side the enlarged slice may have (cairo draws up to 32767 pixels).
inline constexpr int kPictureMaxSide = 16384;

/// The smallest factor that brings the longer side of a w x h slice to kPictureMinSide (1 for
/// slices that are that large already).
[[nodiscard]] int DefaultScale(int w, int h);

[[nodiscard]] PictureLayout LayOutPicture(int w, int h, int scale);

/// The texts of a picture: the quantity over the colour bar, the numbers at its two ends (empty
/// when the slice holds no value) and the caption under the picture.
struct PictureText {
    std::string quantity;
    std::string low;
    std::string high;
    std::string caption;
};

/// Draws `image` (as made by RenderSlice) with its colour bar and texts and writes it as an
/// RGB PNG file; false with `error` set on failure.
[[nodiscard]] bool WritePicture(const SliceImage& image, const PictureLayout& layout,
                                const PictureText& text, const std::string& path,
                                std::string& error);

}  // namespace tort
