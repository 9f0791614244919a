// Tags as the media libraries keep them: (key, value) pairs in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

using TTagList = std::vector<std::pair<std::string, std::string>>;
