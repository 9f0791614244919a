// sondel-convert's options for verified conversion: --verify, and what
// becomes of a source once its output is verified (--after).
#pragma once

#include <functional>
#include <string>

#include "app/ConversionPlan.h"
#include "cli/LibraryOptions.h"

struct TVerifyOptions {
  bool Verify = false;
  TSourceAfter After = TSourceAfter::Keep; // trash or delete imply Verify
};

// Takes one option of the command line when it is a verifying option (see
// ParseLibraryOption). Throws TUsageError.
bool ParseVerifyOption(const std::string& AName, const std::function<std::string()>& AValue,
                       const std::function<void()>& AFlag, TVerifyOptions& AOptions);

void ApplyVerifyOptions(const TVerifyOptions& AOptions, TRunSettings& ASettings);
