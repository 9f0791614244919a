// What a run would do, told before (or instead of) doing it: one line per
// action, for a dry run.
#pragma once

#include <string>
#include <vector>

#include "app/ConversionPlan.h"
#include "app/Mirror.h"

// The action planned for a row's source once its output is verified
// ("source: move "SRC" to the trash once "OUT" is verified", or "source:
// delete ..."); empty when the source stays as it is.
std::string PlannedSourceAction(const std::vector<TAudioFile>& AFiles, const TConversionPlan& APlan,
                                const TRunSettings& ASettings, int AFile);

// Every action of a planned run, in the order the run takes them: the
// mirror's removals ("remove: OUT (why)", "keep: OUT (why)"), then per row
// "convert: SRC -> OUT" ("copy: SRC -> OUT" when its audio is copied as it
// is; the other lines then end in "; copied)"), "rename: SRC -> OUT (why)", "replace: SRC -> OUT
// (why)", "skip: SRC (why)" or "fail: SRC (why)", each followed by its
// source's action.
std::vector<std::string> PlannedActionLines(const std::vector<TAudioFile>& AFiles, const TConversionPlan& APlan,
                                            const std::vector<TMirrorRemoval>& ARemovals,
                                            const TRunSettings& ASettings);
