// Projection of labelled points onto the nearest voxel of a phase.
#pragma once

#include "containers/raster.h"

namespace tort {

/// `labels` (the size of `phase`) holds the labels 1..n, each on at most one voxel, 0
/// elsewhere. Every label that lies outside the phase (`phase` 0 there) is moved, in label
/// order, to the first phase voxel in linear order at the smallest "294150" chamfer distance
/// from it, as a transform without domain finds it in at most 10 passes. A label farther than
/// 10000 chamfer units (29 per face step) from the phase is lost (its voxel becomes 0), and so
/// is a label whose voxel a later projection takes; a label no voxel holds stays lost. Labels
/// inside the phase stay where they are. Each label costs a search around its voxel, up to its
/// distance from the phase, not a pass over the volume.
void ProjectOntoPhase(const F3DTModel<unsigned char>& phase, F3DTModel<int>& labels, int n);

}  // namespace tort
