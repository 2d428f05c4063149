// The input volume step: loading of the input raster, its checks, phase and mask mapping,
// cropping to the phase and the phase centre of mass.
#pragma once

#include <ostream>
#include <string>

#include "app/input_words.h"
#include "app/run_state.h"
#include "containers/raster.h"
#include "io/raster_file.h"
#include "measure/volume_preparation.h"

namespace tort {

/// The words after the refusal of raster file `path` for `problem`, as RasterRefusalDetail
/// gives them: " ('PATH': REASON)", or " (REASON)" when the line names the file already. A
/// lack of memory gives the dimensions that did not fit; a header problem RasterRefusalDetail's
/// words (empty when the file shows no fault).
[[nodiscard]] std::string RasterProblemDetail(const std::string& path, RasterLoadProblem problem,
                                              FileNamed named);

/// Loads the raster named by state.settings.IN and prepares the run's volumes: records the
/// input dimensions (inputW/H/Z), sets the planar flag, takes the intensity census, builds
/// the phase volume (255 on the phase) and, for three or four intensities, the mask volume
/// (255 on every nonzero voxel; otherwise a 1x1x1 raster holding 0), crops both to the
/// bounding box of the phase (minX/Y/Z, W, H, Z, voxelCount), writes the three "Resizing:"
/// report lines and computes the phase centre of mass.
/// Prints "Trying to open file {0}", "Pre-processing" and, for int rasters, the conversion
/// line. On a refused input prints one "ERROR ..." line (the message, then the file and the
/// reason in parentheses), writes nothing to the report, releases the volumes and returns
/// Stop. An allocation failure while reading is reported as a read problem for lack of
/// memory; one after reading propagates as std::bad_alloc. With LabelImages::Refused a label
/// image is refused with its values, their voxel counts and the --phase to write.
[[nodiscard]] StepResult LoadVolumeStep(RunState& state, std::ostream& console,
                                        LabelImages labels = LabelImages::Measured);

/// The steps of LoadVolumeStep after reading, for a raster read by other means: state.phase
/// holds the input's samples, state.inputW/H/Z its size and state.isPlanar whether it is 2D.
/// Prints, writes and refuses as LoadVolumeStep does from the dimension check on.
[[nodiscard]] StepResult PrepareInputVolume(RunState& state, std::ostream& console,
                                            LabelImages labels = LabelImages::Measured);

/// The input raster `path` as a run reads and maps it, at its own size (not cropped): 255 on
/// the phase, 0 elsewhere.
struct InputRasterVolume {
    std::string refusal;  ///< the ERROR line a run prints for the raster; empty when read
    bool isPlanar = false;
    F3DTModel<unsigned char> phase;
    bool isMaskInput = false;  ///< 3 or 4 values: the phase is the values other than 0 and 255
};

/// Reads `path` as LoadVolumeStep does, printing nothing, without cropping. An allocation
/// failure after reading propagates as std::bad_alloc.
[[nodiscard]] InputRasterVolume ReadInputVolume(const std::string& path,
                                                LabelImages labels = LabelImages::Measured);

}  // namespace tort
