#include "app/SourceAfter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/Trash.h"
#include "util/FileUtils.h"

namespace {

// Whether a row of the plan converts into an output of its own making.
bool RowConverts(const TConversionPlan& APlan, int AFile) {
  const TOutputOutcome& o = OutcomeOfFile(APlan, AFile);
  return o.Action == TOutputAction::New || o.Action == TOutputAction::Replaced;
}

} // namespace

std::string DescribeSourceAction(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                                 const TRunSettings& ASettings, int AFile) {
  if (ASettings.SourceAfter == TSourceAfter::Keep || AFile < 0 || static_cast<size_t>(AFile) >= AFiles.size())
    return {};
  if (!RowConverts(APlan, AFile)) return {};
  const TOutputOutcome& o = OutcomeOfFile(APlan, AFile);
  const std::string& source = AFiles[static_cast<size_t>(AFile)].Source;
  if (!SourceMustStay(source, o.OutputFile, o.WantedFile, o.Action).empty()) return {};
  return ASettings.SourceAfter == TSourceAfter::Delete
             ? fmt::format("delete \"{}\" once \"{}\" is verified", source, o.OutputFile)
             : fmt::format("move \"{}\" to the trash once \"{}\" is verified", source, o.OutputFile);
}

int SourcesToTouch(const TConversionPlan& APlan, const std::vector<TAudioFile>& AFiles,
                   const TRunSettings& ASettings) {
  int count = 0;
  for (size_t i = 0; i < AFiles.size(); ++i)
    count += !DescribeSourceAction(APlan, AFiles, ASettings, static_cast<int>(i)).empty();
  return count;
}

std::string SourceQuestion(int ACount, TSourceAfter AAfter) {
  if (ACount <= 0 || AAfter == TSourceAfter::Keep) return {};
  const char* files = ACount == 1 ? "source file" : "source files";
  const char* outputs = ACount == 1 ? "its output is" : "their outputs are";
  if (AAfter == TSourceAfter::Delete)
    return fmt::format("{} {} will be deleted after {} verified", ACount, files, outputs);
  return fmt::format("{} {} will be moved to the trash after {} verified", ACount, files, outputs);
}

std::string SourceMustStay(const std::string& ASource, const std::string& AOutput, const std::string& AWanted,
                           TOutputAction ANaming) {
  if (ANaming == TOutputAction::Skipped) return "its output was skipped";
  if (ANaming == TOutputAction::Renamed) return "its output was renamed around an existing file";
  if (ANaming == TOutputAction::Failed || AOutput.empty()) return "it has no output";
  if (SameFile(ASource, AOutput)) return "it is its own output";
  if (!AWanted.empty() && SameFile(ASource, AWanted)) return "its output has its name";
  return {};
}

TSourceOutcome ActOnSource(const std::string& ASource, const std::string& AOutput, const std::string& AWanted,
                           TOutputAction ANaming, TSourceAfter AAfter) {
  TSourceOutcome out;
  if (AAfter == TSourceAfter::Keep) return out;
  std::string reason = SourceMustStay(ASource, AOutput, AWanted, ANaming);
  if (reason.empty()) {
    if (AAfter == TSourceAfter::Trash) {
      const TTrashResult r = MoveToTrash(ASource);
      if (r.Moved) {
        out.Action = TSourceAction::Trashed;
        out.Text = fmt::format("Moved the source \"{}\" to the trash; its verified output is \"{}\"", ASource,
                               AOutput);
        return out;
      }
      reason = r.Reason;
    } else if (::unlink(ASource.c_str()) == 0) {
      out.Action = TSourceAction::Deleted;
      out.Text = fmt::format("Deleted the source \"{}\"; its verified output is \"{}\"", ASource, AOutput);
      return out;
    } else {
      reason = std::strerror(errno);
    }
  }
  out.Action = TSourceAction::Kept;
  out.Text = fmt::format("The source \"{}\" stays ({}; its output is \"{}\"): {}", ASource,
                         AAfter == TSourceAfter::Delete ? "not deleted" : "not moved to the trash", AOutput, reason);
  return out;
}

std::string VerifiedSummary(int AVerified, int AMoved, const TRunSettings& ASettings) {
  if (!ASettings.Verifies()) return {};
  std::string s = fmt::format(", {} verified", AVerified);
  if (ASettings.SourceAfter == TSourceAfter::Keep) return s;
  const char* sources = AMoved == 1 ? "source" : "sources";
  return s + (ASettings.SourceAfter == TSourceAfter::Delete ? fmt::format(", {} {} deleted", AMoved, sources)
                                                             : fmt::format(", {} {} moved to the trash", AMoved, sources));
}
