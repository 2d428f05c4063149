#include "tools/fda/staged_output.h"

namespace tort {
namespace {

ExistingFile ExistingOf(Overwrite overwrite) {
    return overwrite == Overwrite::Replace ? ExistingFile::Replace : ExistingFile::Keep;
}

// The line for an output that is not Written: "TARGET: ...".
std::string NotWrittenText(const OutputResult& result) {
    return DescribeOutcome(result, {"{0}: the file exists; add --force to replace it", "{0}: {1}",
                                    "{0}: cannot be written: {1}"});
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
