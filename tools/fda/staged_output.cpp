#include "tools/fda/staged_output.h"

#include <unistd.h>

namespace tort {
namespace {

ExistingFile ExistingOf(Overwrite overwrite) {
    return overwrite == Overwrite::Replace ? ExistingFile::Replace : ExistingFile::Keep;
}

std::string ExistsText(const std::string& target) {
    return target + ": the file exists; add --force to replace it";
}

}  // namespace

StagedOutputs::~StagedOutputs() = default;

bool StagedOutputs::Add(const std::string& target, std::string& tempPath, std::string& error) {
    Entry e;
    e.target = target;
    e.temp = std::make_unique<TemporaryFile>();
    std::string why;
    if (!e.temp->Create(target, why)) {
        error = "cannot write beside '" + target + "': " + why;
        return false;
    }
    // The writers open the file again by its name.
    ::close(e.temp->TakeDescriptor());
    tempPath = e.temp->Path();
    entries_.push_back(std::move(e));
    return true;
}

bool StagedOutputs::Commit(Overwrite overwrite, std::string& error) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::string why;
        const OutputStatus placed =
            entries_[i].temp->Place(entries_[i].target, ExistingOf(overwrite), why);
        if (placed != OutputStatus::Written) {
            error = placed == OutputStatus::Kept ? ExistsText(entries_[i].target)
                    : placed == OutputStatus::Refused
                        ? entries_[i].target + ": " + why
                        : entries_[i].target + ": cannot be written: " + why;
            for (std::size_t j = 0; j < i; ++j) {
                ::unlink(entries_[j].target.c_str());
            }
            return false;
        }
    }
    return true;
}

bool CheckTargetFree(const std::string& target, Overwrite overwrite, std::string& error) {
    std::string why;
    switch (CheckOutputName(target, ExistingOf(overwrite), why)) {
        case OutputStatus::Written:
            return true;
        case OutputStatus::Kept:
            error = ExistsText(target);
            return false;
        case OutputStatus::Refused:
            error = target + ": " + why;
            return false;
        case OutputStatus::Failed:
            break;
    }
    error = target + ": cannot be written: " + why;
    return false;
}

}  // namespace tort
