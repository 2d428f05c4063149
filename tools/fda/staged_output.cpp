#include "tools/fda/staged_output.h"

#include <utility>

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

StagedOutputs::StagedOutputs(Overwrite overwrite, std::vector<std::string> inputs)
    : existing_(ExistingOf(overwrite)), inputs_(std::move(inputs)) {}

bool StagedOutputs::Add(const std::string& target, std::string& tempPath, std::string& error) {
    if (std::optional<std::string> clash = InputClash(target, inputs_)) {
        error = std::move(*clash);
        return false;
    }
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

std::optional<std::string> InputClash(const std::string& target,
                                      const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (SameFile(input, target)) {
            return "would replace the input " + input +
                   "; inputs are never replaced, even with --force";
        }
    }
    return std::nullopt;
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
