// What a run would do, told before (or instead of) doing it: one line per
// action, for a dry run.
#pragma once

#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/Mirror.h"

// The action planned for a row's source once its output is made ("trash:
// SRC", "delete: SRC"); empty when the source stays as it is. The handling
// of sources after their conversion tells its own action here.
std::string PlannedSourceAction(const TAudioFile& AFile, const TRunSettings& ASettings);

// Every action of a planned run, in the order the run takes them: the
// mirror's removals ("remove: OUT (why)", "keep: OUT (why)"), then per row
// "convert: SRC -> OUT" ("copy: SRC -> OUT" when its audio is copied as it
// is; the other lines then end in "; copied)"), "rename: SRC -> OUT (why)", "replace: SRC -> OUT
// (why)", "skip: SRC (why)" or "fail: SRC (why)", each followed by its
// source's action.
std::vector<std::string> PlannedActionLines(const std::vector<TAudioFile>& AFiles, const TConversionPlan& APlan,
                                            const std::vector<TMirrorRemoval>& ARemovals,
                                            const TRunSettings& ASettings);
