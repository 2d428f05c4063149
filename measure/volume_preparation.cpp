#include "measure/volume_preparation.h"

#include "measure/center_of_mass.h"
#include "measure/phase_rule.h"

namespace tort {

bool ExceedsVoxelLimit(int w, int h, int z) {
    if (w <= 0 || h <= 0 || z <= 0) {
        return false;
    }
    // w*h < 2^62 fits; once it is within the limit, multiplying by z < 2^31 still fits.
    const long long wh = static_cast<long long>(w) * h;
    return wh > kMaxVoxelCount || wh * z > kMaxVoxelCount;
}

VolumeCheck CheckIntensities(int intensities, bool tooBig) {
    if (intensities > kMaxIntensities) {
        return VolumeCheck::TooManyIntensities;
    }
    if (intensities < 2) {
        return VolumeCheck::OneIntensity;
    }
    return tooBig ? VolumeCheck::TooBig : VolumeCheck::Ready;
}

PreparedVolume CheckAndMapVolume(F3DTModel<unsigned char>& volume, VoxelLimit limit,
                                 LabelImages labels) {
    PreparedVolume prepared;
    if (volume.W == 0 || volume.H == 0 || volume.Z == 0) {
        prepared.check = VolumeCheck::ZeroDimension;
        return prepared;
    }
    FDTModel<unsigned char> census;
    prepared.intensities = TakeCensus(volume, census);
    // The size is checked before the mapping, so that a volume over the limit is never given
    // a mask.
    prepared.check =
        CheckIntensities(prepared.intensities, limit == VoxelLimit::Applies &&
                                                   ExceedsVoxelLimit(volume.W, volume.H, volume.Z));
    if (prepared.check == VolumeCheck::Ready && labels == LabelImages::Refused &&
        IsLabelImage(census, prepared.intensities)) {
        prepared.check = VolumeCheck::LabelImage;
    }
    if (prepared.check != VolumeCheck::Ready) {
        return prepared;
    }
    prepared.hasMask = IsMaskInput(prepared.intensities);
    MapPhaseAndMask(volume, prepared.mask, prepared.hasMask);
    return prepared;
}

PreparedVolume PrepareVolume(F3DTModel<unsigned char>& volume, VolumeCrop crop,
                             const std::function<void()>& mapped, LabelImages labels) {
    PreparedVolume prepared = CheckAndMapVolume(volume, VoxelLimit::Applies, labels);
    if (prepared.check != VolumeCheck::Ready) {
        return prepared;
    }
    if (mapped) {
        mapped();
    }
    const VoxelBox& box = prepared.box = PhaseBounds(volume, PhaseSamples::Mapped);
    if (crop == VolumeCrop::ToPhase) {
        // One cut after the other: at most one copy beside the two volumes.
        CutToBox(volume, box.minX, box.minY, box.minZ, box.W(), box.H(), box.Z());
        if (prepared.hasMask) {
            CutToBox(prepared.mask, box.minX, box.minY, box.minZ, box.W(), box.H(), box.Z());
        }
    }
    (void)CenterOfMass(volume, prepared.cx, prepared.cy, prepared.cz);
    return prepared;
}

}  // namespace tort
