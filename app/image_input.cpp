#include "app/image_input.h"

#include "io/json_text.h"

namespace tort {

bool ReadCommandImage(const std::string& path, CommandImage& image, std::string& error) {
    return ReadImage(path, ImageReadOptions{}, image.volume, image.info, error) ==
           ImageStatus::Read;
}

MeasureSpacing ChooseSpacing(const std::optional<VoxelSpacing>& given, const VoxelSize& stated) {
    MeasureSpacing m;
    m.origin.note = stated.note;
    if (given) {
        m.spacing = given;
        m.origin.source = SpacingSource::Option;
    } else if (stated.isStated) {
        m.spacing = VoxelSpacing{stated.x, stated.y, stated.z};
        if (!stated.unit.empty()) {
            m.unit = stated.unit;
        }
        m.origin.source = SpacingSource::File;
        m.origin.calibration = VoxelSizeSourceWords(stated.source);
    } else {
        m.unit = "voxel";
    }
    return m;
}

std::string_view SpacingSourceName(SpacingSource source) {
    switch (source) {
        case SpacingSource::File:
            return "file calibration";
        case SpacingSource::Option:
            return "--spacing";
        case SpacingSource::None:
            return "none";
    }
    return {};
}

std::string SpacingOriginWords(const SpacingOrigin& origin) {
    switch (origin.source) {
        case SpacingSource::File:
            return "from the file's " + origin.calibration;
        case SpacingSource::Option:
            return "from --spacing";
        case SpacingSource::None:
            break;
    }
    return "no voxel size stated";
}

std::string UnusedSizeLine(const SpacingOrigin& origin) {
    if (origin.source != SpacingSource::None || origin.note.empty()) {
        return {};
    }
    return "Voxel size: none (the file holds " + origin.note +
           "); distances in voxels; give the voxel size with --spacing SX,SY,SZ\n";
}

std::string SpacingOriginJson(const SpacingOrigin& origin) {
    return "  \"voxel_size_source\": " + JsonString(SpacingSourceName(origin.source)) +
           ",\n  \"voxel_size_note\": " +
           (origin.note.empty() ? std::string("null") : JsonString(origin.note)) + ",\n";
}

}  // namespace tort
