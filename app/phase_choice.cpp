#include "app/phase_choice.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "io/json_text.h"
#include "io/number_text.h"
#include "io/text_format.h"

namespace tort {
namespace {

template <typename T>
bool IsPhase(T v, const PhaseChoice& choice) {
    return choice.range ? choice.range->Holds(static_cast<double>(v)) : v != T{};
}

std::string RangeWords(const PhaseRange& range) {
    return range.IsValue()
               ? PhaseValueText(range.low)
               : "from " + PhaseValueText(range.low) + " to " + PhaseValueText(range.high);
}

}  // namespace

std::optional<PhaseRange> ParsePhaseRange(std::string_view text) {
    const std::optional<std::array<double, 2>> range = ParseValueRange(text);
    if (!range) {
        return std::nullopt;
    }
    return PhaseRange{(*range)[0], (*range)[1]};
}

std::string PhaseValueText(double value) { return JsonNumber(value); }

std::string NoPhaseVoxelText(const PhaseChoice& choice) {
    if (!choice.range) {
        return "no voxel is nonzero";
    }
    return (choice.range->IsValue() ? "no voxel equals " : "no voxel has a value ") +
           RangeWords(*choice.range);
}

std::string PhaseRuleText(const PhaseChoice& choice, bool isMaskInput) {
    if (choice.range) {
        return choice.range->IsValue() ? "value " + PhaseValueText(choice.range->low)
                                       : "values " + PhaseValueText(choice.range->low) + " to " +
                                             PhaseValueText(choice.range->high);
    }
    if (choice.hasMask || !isMaskInput) {
        return "nonzero voxels";
    }
    return "values other than 0 and 255";
}

std::string LabelImageReason(const std::vector<std::pair<int, std::int64_t>>& counts) {
    std::string values;
    std::string options;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::string sep = k == 0 ? "" : (k + 1 == counts.size() ? " or " : ", ");
        values += (k == 0 ? "" : ", ") + FormatInt(counts[k].first) + ": " +
                  FormatInt(counts[k].second) + (counts[k].second == 1 ? " voxel" : " voxels");
        options += sep + "--phase " + FormatInt(counts[k].first);
    }
    return "a label image of " + FormatInt(static_cast<long long>(counts.size())) + " values (" +
           values +
           ") and none 255, whose phase under the host rule would be every nonzero voxel, its "
           "whole mask; name the phase with " +
           options;
}

template <typename T>
std::optional<std::string> CodeRunInput(const F3DTModel<T>& image, const PhaseChoice& choice,
                                        const F3DTModel<unsigned char>* mask,
                                        F3DTModel<unsigned char>& out) {
    if (mask != nullptr && (mask->W != image.W || mask->H != image.H || mask->Z != image.Z)) {
        return std::string("the mask is not of the image's size");
    }
    Resize(out, image.W, image.H, image.Z);
    const std::int64_t n = image.Size();
    if (!choice.range && mask == nullptr) {
        for (std::int64_t i = 0; i < n; ++i) {
            const T v = image.Data[i];
            if constexpr (std::is_same_v<T, int>) {
                // As a run reads an int raster: its low 8 bits.
                out.Data[i] = static_cast<unsigned char>(v);
            } else if constexpr (std::is_same_v<T, unsigned char>) {
                out.Data[i] = v;
            } else {
                const double d = static_cast<double>(v);
                if (!(d >= 0.0 && d <= 255.0) || d != std::floor(d)) {
                    return "the value " + JsonNumber(d) +
                           " is not a whole number from 0 to 255: name the phase with --phase V";
                }
                out.Data[i] = static_cast<unsigned char>(d);
            }
        }
        return std::nullopt;
    }
    bool anyPhase = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const bool phase = IsPhase(image.Data[i], choice);
        anyPhase = anyPhase || phase;
        const bool inMask = mask != nullptr && mask->Data[i] != 0;
        out.Data[i] = phase ? 1 : (inMask ? 255 : 0);
    }
    if (!anyPhase) {
        return NoPhaseVoxelText(choice);
    }
    return std::nullopt;
}

template std::optional<std::string> CodeRunInput(const F3DTModel<unsigned char>&,
                                                 const PhaseChoice&,
                                                 const F3DTModel<unsigned char>*,
                                                 F3DTModel<unsigned char>&);
template std::optional<std::string> CodeRunInput(const F3DTModel<std::uint16_t>&,
                                                 const PhaseChoice&,
                                                 const F3DTModel<unsigned char>*,
                                                 F3DTModel<unsigned char>&);
template std::optional<std::string> CodeRunInput(const F3DTModel<int>&, const PhaseChoice&,
                                                 const F3DTModel<unsigned char>*,
                                                 F3DTModel<unsigned char>&);
template std::optional<std::string> CodeRunInput(const F3DTModel<float>&, const PhaseChoice&,
                                                 const F3DTModel<unsigned char>*,
                                                 F3DTModel<unsigned char>&);
template std::optional<std::string> CodeRunInput(const F3DTModel<double>&, const PhaseChoice&,
                                                 const F3DTModel<unsigned char>*,
                                                 F3DTModel<unsigned char>&);

}  // namespace tort
