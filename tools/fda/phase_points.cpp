#include "tools/fda/phase_points.h"

#include <algorithm>

#include "io/text_format.h"
#include "measure/phase_rule.h"
#include "measure/random_sample.h"

namespace tort {
namespace {

// Walks the voxels in linear order and calls `visit(index, isPhase)` for each.
template <typename Visit>
void ForEachVoxel(const Volume& volume, const PhaseCensus& census, Visit visit) {
    std::visit(
        [&](const auto& r) {
            using T = std::remove_cvref_t<decltype(r(0))>;
            if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, int>) {
                const std::int64_t n = r.Size();
                for (std::int64_t i = 0; i < n; ++i) {
                    visit(i, census.isPhase[static_cast<unsigned char>(r.Data[i])]);
                }
            }
        },
        volume.samples);
}

VoxelPoint PointOf(const Volume& volume, std::int64_t index) {
    int x = 0;
    int y = 0;
    int z = 0;
    XYZfromU(static_cast<int>(index), volume.W(), volume.H(), x, y, z);
    return {x, y, z};
}

}  // namespace

bool FindPhase(const Volume& volume, PhaseCensus& census, std::string& error) {
    census = PhaseCensus();
    std::array<std::int64_t, 256> counts{};
    const bool isToolType = std::visit(
        [&](const auto& r) {
            using T = std::remove_cvref_t<decltype(r(0))>;
            if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, int>) {
                for (const T v : r) {
                    // The tortuosity tool keeps the low 8 bits of int samples.
                    ++counts[static_cast<unsigned char>(v)];
                    if constexpr (std::is_same_v<T, int>) {
                        census.hasWrappedValues = census.hasWrappedValues || v < 0 || v > 255;
                    }
                }
                return true;
            } else {
                return false;
            }
        },
        volume.samples);
    if (!isToolType) {
        error = std::string(SampleTypeName(volume.Type())) +
                " samples: the tortuosity tool reads u8 and i32 rasters only";
        return false;
    }
    for (int v = 0; v < kCensusSize; ++v) {
        if (const std::int64_t c = counts[static_cast<std::size_t>(v)]; c != 0) {
            census.valueCounts.emplace_back(v, c);
        }
    }
    census.intensities = static_cast<int>(census.valueCounts.size());
    if (census.intensities < 2 || census.intensities > kMaxIntensities) {
        error = FormatInt(census.intensities) +
                " distinct values: a tortuosity input holds 2 (phase = nonzero voxels) or 3 "
                "to 4 (phase = values other than 0 and 255)";
        return false;
    }
    census.isMask = IsMaskInput(census.intensities);
    census.isLabelImage = census.isMask && counts[255] == 0;
    for (int v = 1; v < kCensusSize; ++v) {
        const auto u = static_cast<std::size_t>(v);
        census.isPhase[u] =
            counts[u] != 0 && IsPhaseIntensity(static_cast<unsigned char>(v), census.isMask);
        census.phaseCount += census.isPhase[u] ? counts[u] : 0;
    }
    if (census.phaseCount == 0) {
        error = "no phase voxel (only the values 0 and 255)";
        return false;
    }
    return true;
}

bool RandomPhasePoints(const Volume& volume, const PhaseCensus& census, std::int64_t count,
                       std::uint64_t seed, std::vector<VoxelPoint>& points, std::string& error) {
    if (count > census.phaseCount) {
        error = FormatInt(count) + " points asked for, but the phase has only " +
                FormatInt(census.phaseCount) + " voxels";
        return false;
    }
    // `count` distinct ranks among the phase voxels; a single scan turns them into voxels.
    const std::vector<std::int64_t> ranks = DrawDistinctRanks(census.phaseCount, count, seed);
    points.clear();
    points.reserve(ranks.size());
    std::size_t next = 0;
    std::int64_t rank = 0;
    ForEachVoxel(volume, census, [&](std::int64_t index, bool isPhase) {
        if (!isPhase) {
            return;
        }
        if (next < ranks.size() && ranks[next] == rank) {
            points.push_back(PointOf(volume, index));
            ++next;
        }
        ++rank;
    });
    return true;
}

void GridPhasePoints(const Volume& volume, const PhaseCensus& census, int step,
                     std::vector<VoxelPoint>& points) {
    points.clear();
    // An axis shorter than half a step still gets one plane of points, in its middle.
    const auto firstOn = [step](int length) { return std::min(step / 2, (length - 1) / 2); };
    std::visit(
        [&](const auto& r) {
            using T = std::remove_cvref_t<decltype(r(0))>;
            if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, int>) {
                // 64-bit positions: a step near INT_MAX must end the loop, not wrap around.
                for (long long z = firstOn(r.Z); z < r.Z; z += step) {
                    for (long long y = firstOn(r.H); y < r.H; y += step) {
                        for (long long x = firstOn(r.W); x < r.W; x += step) {
                            const VoxelPoint p = {static_cast<int>(x), static_cast<int>(y),
                                                  static_cast<int>(z)};
                            if (census.isPhase[static_cast<unsigned char>(r(p[2], p[1], p[0]))]) {
                                points.push_back(p);
                            }
                        }
                    }
                }
            }
        },
        volume.samples);
}

std::string PointFileText(const std::vector<VoxelPoint>& points) {
    std::string text;
    for (const VoxelPoint& p : points) {
        text += FormatInt(p[0]) + ";" + FormatInt(p[1]) + ";" + FormatInt(p[2]) + "\r\n";
    }
    return text;
}

}  // namespace tort
