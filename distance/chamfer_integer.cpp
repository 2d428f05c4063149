// Chamfer transforms with integer weights, inside a domain and without one.
#include <iterator>
#include <string>
#include <string_view>

#include "distance/chamfer.h"
#include "distance/chamfer_passes.h"

namespace tort {
namespace {

struct IntegerWeightSet {
    std::string_view choice;
    detail::ChamferWeights<int> weights;
};

// Each choice is its face, edge and vertex weights written one after the other. The
// transform without a domain accepts only the first two.
constexpr IntegerWeightSet kIntegerWeightSets[] = {
    {"294150", {29, 41, 50}}, {"123", {1, 2, 3}}, {"111", {1, 1, 1}},
    {"122", {1, 2, 2}},       {"345", {3, 4, 5}}, {"357", {3, 5, 7}},
    {"5711", {5, 7, 11}},     {"579", {5, 7, 9}}, {"7911", {7, 9, 11}},
};
constexpr int kWeightSetCount = static_cast<int>(std::size(kIntegerWeightSets));
constexpr int kWeightSetsWithoutDomain = 2;

/// The weight set named exactly `choice` among the first `count` sets, or null.
const IntegerWeightSet* FindWeightSet(const std::string& choice, int count) {
    for (int i = 0; i < count; ++i) {
        if (kIntegerWeightSets[i].choice == choice) {
            return &kIntegerWeightSets[i];
        }
    }
    return nullptr;
}

/// Sizes `dist` like `start`, seeds it, runs the passes and clears unreached voxels.
int RunIntegerTransform(const F3DTModel<unsigned char>* domain,
                        const F3DTModel<unsigned char>& start, F3DTModel<int>& dist, int nbIt,
                        const detail::ChamferWeights<int>& weights) {
    Resize(dist, start.W, start.H, start.Z);
    detail::InitialiseFromSeeds(start, dist);
    const int passes = detail::RunChamferPasses(domain, dist, weights, nbIt);
    detail::ClearUnreached(dist);
    return passes;
}

}  // namespace

std::string DescribeChamferFailure(ChamferFailure failure, const std::string& choice) {
    // The first list names five of the nine accepted choices; callers' logs expect it so.
    std::string_view accepted;
    switch (failure) {
        case ChamferFailure::None:
            return {};
        case ChamferFailure::SizesDiffer:
            return "ERROR: Dimensions of images Start and I are not equal";
        case ChamferFailure::UnknownChoice:
            accepted = "294150, 123, 111, 579, 7911";
            break;
        case ChamferFailure::UnknownChoiceNoDomain:
            accepted = "294150, 123";
            break;
        case ChamferFailure::UnknownRealChoice:
            accepted = "Euclidean, EuclideanApprox";
            break;
    }
    std::string line = "ERROR: Choice " + choice + " does not correspond to any weights (choice = ";
    line += accepted;
    line += ")";
    return line;
}

int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<int>& Dist, int nbIt, const std::string& choice,
                           ChamferFailure* failure) {
    const IntegerWeightSet* set = FindWeightSet(choice, kWeightSetCount);
    const ChamferFailure found = set == nullptr        ? ChamferFailure::UnknownChoice
                                 : !SameSize(I, Start) ? ChamferFailure::SizesDiffer
                                                       : ChamferFailure::None;
    if (failure != nullptr) {
        *failure = found;
    }
    if (found != ChamferFailure::None) {
        return 0;
    }
    return RunIntegerTransform(&I, Start, Dist, nbIt, set->weights);
}

int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                   const std::string& choice, ChamferFailure* failure) {
    const IntegerWeightSet* set = FindWeightSet(choice, kWeightSetsWithoutDomain);
    if (failure != nullptr) {
        *failure = set == nullptr ? ChamferFailure::UnknownChoiceNoDomain : ChamferFailure::None;
    }
    if (set == nullptr) {
        return 0;
    }
    return RunIntegerTransform(nullptr, Start, Dist, nbIt, set->weights);
}

}  // namespace tort
