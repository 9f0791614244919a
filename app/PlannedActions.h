// What a run would do, told before (or instead of) doing it: one line per
// action, for a dry run.
#pragma once

#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/Mirror.h"

// Every action of a planned run, in the order the run takes them: the
// mirror's removals ("remove: OUT (why)", "keep: OUT (why)"), then per row
// "convert: SRC -> OUT" ("copy: SRC -> OUT" when its audio is copied as it
// is; the other lines then end in "; copied)"), "rename: SRC -> OUT (why)", "replace: SRC -> OUT
// (why)", "skip: SRC (why)" or "fail: SRC (why)"; after the last row that
// converts a part of a source, what becomes of that source once its outputs
// are verified ("source: move "SRC" to the trash once "OUT" is verified",
// "source: delete ...", or "source: keep "SRC" (why)").
std::vector<std::string> PlannedActionLines(const std::vector<TAudioFile>& AFiles, const TConversionPlan& APlan,
                                            const std::vector<TMirrorRemoval>& ARemovals,
                                            const TRunSettings& ASettings);
