// Reading an output's tags and cover back with Debian's ffprobe and ffmpeg,
// for the tests of tags edited before converting.
#pragma once

#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace tagreadback {

// The tags of the file and of its audio streams, keys in lower case (the
// first of a key wins).
inline std::map<std::string, std::string> ProbedTags(const std::string& AFile) {
  auto r = testsupport::RunProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                    "format_tags:stream_tags", "-of", "default=nw=1", AFile});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::map<std::string, std::string> tags;
  std::istringstream lines(r.Out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (line.rfind("TAG:", 0) != 0 || eq == std::string::npos) continue;
    std::string key = line.substr(4, eq - 4);
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    tags.emplace(key, line.substr(eq + 1));
  }
  return tags;
}

// The file's first picture decoded to RGB bytes; "" when it has none.
inline std::string CoverPixels(const std::string& AFile) {
  auto r = testsupport::RunProgram({"ffmpeg", "-v", "error", "-i", AFile, "-map", "0:v:0?", "-frames:v", "1",
                                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  return r.ExitCode == 0 ? r.Out : std::string();
}

inline std::string Md5(const std::string& AFile) {
  return testsupport::RunProgram({"md5sum", AFile}).Out.substr(0, 32);
}

} // namespace tagreadback
