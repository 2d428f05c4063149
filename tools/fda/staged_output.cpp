#include "tools/fda/staged_output.h"

namespace tort {
namespace {

ExistingFile ExistingOf(Overwrite overwrite) {
    return overwrite == Overwrite::Replace ? ExistingFile::Replace : ExistingFile::Keep;
}

// The line for an output that is not Written: "TARGET: ...".
std::string NotWrittenText(const OutputResult& result) {
    switch (result.status) {
        case OutputStatus::Kept:
            return result.path + ": the file exists; add --force to replace it";
        case OutputStatus::Refused:
            return result.path + ": " + result.error;
        case OutputStatus::Written:
        case OutputStatus::Failed:
            break;
    }
    return result.path + ": cannot be written: " + result.error;
}

}  // namespace

StagedOutputs::StagedOutputs(Overwrite overwrite) : existing_(ExistingOf(overwrite)) {}

bool StagedOutputs::Add(const std::string& target, std::string& tempPath, std::string& error) {
    const OutputFile& file = files_.AddByPath(target, existing_);
    if (file.TemporaryPath().empty()) {
        error = file.Status() == OutputStatus::Failed
                    ? "cannot write beside '" + target + "': " + file.Error()
                    : NotWrittenText(file.Result());
        return false;
    }
    tempPath = file.TemporaryPath();
    return true;
}

bool StagedOutputs::Commit(std::string& error) {
    const OutputResult placed = files_.Commit();
    if (placed.status != OutputStatus::Written) {
        error = NotWrittenText(placed);
        return false;
    }
    return true;
}

bool CheckTargetFree(const std::string& target, Overwrite overwrite, std::string& error) {
    std::string why;
    const OutputStatus status = CheckOutputName(target, ExistingOf(overwrite), why);
    if (status != OutputStatus::Written) {
        error = NotWrittenText({status, target, why});
        return false;
    }
    return true;
}

}  // namespace tort
