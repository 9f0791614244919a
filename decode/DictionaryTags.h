// A library dictionary as tag pairs.
#pragma once

#include "decode/FFDecode.h"

// The entries of a library dictionary, in its order.
TTagList DictionaryTags(const AVDictionary* ADict);
