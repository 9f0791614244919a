// Adding files without blocking: the worker expands folders by the
// extensions the libraries read, refuses FIFOs, devices and missing files
// with their reason, gives up a blocking open after its time-out, and
// cancels at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/AddFiles.h"
#include "app/AddFilesWorker.h"
#include "app/AppPaths.h"
#include "decode/FFDecode.h"
#include "medialib/FFLoad.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class AddFilesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(LoadMediaLibraries("", err)) << err;
  }
};

// What the worker reported, waited for on the test's thread.
struct TRecorder {
  std::mutex Lock;
  std::condition_variable Done;
  std::vector<TProbeOutcome> Outcomes;
  int Found = 0;
  int Idle = 0;
  bool Cancelled = false;
  void Attach(TAddFilesWorker& AWorker) {
    AWorker.OnFound = [this](int n) {
      std::lock_guard l(Lock);
      Found += n;
    };
    AWorker.OnProbed = [this](const TProbeOutcome& o) {
      std::lock_guard l(Lock);
      Outcomes.push_back(o);
    };
    AWorker.OnIdle = [this](bool c) {
      std::lock_guard l(Lock);
      ++Idle;
      Cancelled = c;
      Done.notify_all();
    };
  }
  bool WaitIdle(int ACount = 1, int ASeconds = 60) {
    std::unique_lock l(Lock);
    return Done.wait_for(l, std::chrono::seconds(ASeconds), [&] { return Idle >= ACount; });
  }
};

// A TCP server on loopback that accepts and never answers.
class TSilentServer {
public:
  TSilentServer() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FSocket, 4);
    socklen_t len = sizeof a;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  ~TSilentServer() { close(FSocket); }
  int Port = 0;

private:
  int FSocket = -1;
};

} // namespace

TEST_F(AddFilesTest, ExtensionsComeFromTheLibraries) {
  TExtensionSet exts = MediaExtensions();
  // Named by demuxers, by the dialog, or common ones the demuxers leave out.
  for (const char* e : {"opus", "oga",  "aif", "aiff", "caf", "webm", "mka", "wv",  "ape", "ac3", "wma",
                        "mp4",  "flac", "mp3", "wav",  "m4a", "mkv",  "tta", "dts", "vob", "264"})
    EXPECT_TRUE(exts.count(e)) << e;
  for (const char* e : {"txt", "jpg", "png", "srt", "nfo", "m3u"}) EXPECT_FALSE(exts.count(e)) << e;
  EXPECT_TRUE(HasMediaExtension("/a/B.OPUS", exts));
  EXPECT_FALSE(HasMediaExtension("/a/opus", exts));
  EXPECT_FALSE(HasMediaExtension("/a/.opus", exts));
  std::string all = AllMediaFilter(exts);
  EXPECT_EQ(all.rfind("All supported media (*.", 0), 0u);
  EXPECT_NE(all.find(" *.opus *.OPUS "), std::string::npos);
  // A folder walked before the libraries are loaded finds the same files.
  EXPECT_FALSE(LoadedDemuxerExtensions().empty());
  EXPECT_EQ(KnownMediaExtensions(), exts);
}

TEST_F(AddFilesTest, FilesFoldersFifosAndMissingFiles) {
  TTempDir d;
  std::string wav = d / "tone.wav";
  MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.5", "-ac", "1", "-ar", "8000", wav});
  std::string fifo = d / "pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(d.Path() / "album" / "cd2");
  fs::copy_file(wav, d.Path() / "album" / "b.OPUS"); // a WAV under another name: the probe decides
  fs::copy_file(wav, d.Path() / "album" / "cd2" / "a.aif");
  WriteFile(d / "album/cover.jpg", "x");
  WriteFile(d / "album/notes.txt", "x");
  ASSERT_EQ(mkfifo((d / "album/stuck.wav").c_str(), 0600), 0); // not a file: left out

  TAddFilesWorker w;
  TRecorder r;
  r.Attach(w);
  w.Add({wav, fifo, d / "album", d / "missing.mp3", "/dev/zero"}, MediaExtensions());
  ASSERT_TRUE(r.WaitIdle());
  EXPECT_FALSE(r.Cancelled);
  EXPECT_FALSE(w.Busy());
  std::vector<std::string> paths;
  for (auto& o : r.Outcomes) paths.push_back(o.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{wav, fifo, d / "album/b.OPUS", d / "album/cd2/a.aif",
                                             d / "missing.mp3", "/dev/zero"}));
  ASSERT_EQ(r.Outcomes.size(), 6u);
  EXPECT_TRUE(r.Outcomes[0].Added);
  EXPECT_NEAR(r.Outcomes[0].Duration, 500'000, 20'000);
  EXPECT_EQ(r.Outcomes[1].Error,
            fifo + ": It is a named pipe (FIFO), not a file: reading it could wait for ever");
  EXPECT_TRUE(r.Outcomes[2].Added);
  EXPECT_TRUE(r.Outcomes[3].Added);
  EXPECT_EQ(r.Outcomes[4].Error, d / "missing.mp3" + ": No such file or directory");
  EXPECT_EQ(r.Outcomes[5].Error, "/dev/zero: It is a device, not a file");
  for (size_t i : {1, 4, 5}) EXPECT_FALSE(r.Outcomes[i].Added);
  // Files found in a folder remember it (the tree below it can be kept).
  std::vector<std::string> bases;
  for (auto& o : r.Outcomes) bases.push_back(o.BaseFolder);
  EXPECT_EQ(bases, (std::vector<std::string>{"", "", d / "album", d / "album", "", ""}));

  // A file that is no media names itself and the library's reason.
  std::string text = d / "text.mp3";
  WriteFile(text, "these are not sounds\n");
  w.Add({text}, MediaExtensions());
  ASSERT_TRUE(r.WaitIdle(2));
  ASSERT_EQ(r.Outcomes.size(), 7u);
  EXPECT_FALSE(r.Outcomes[6].Added);
  EXPECT_EQ(r.Outcomes[6].Error.rfind(text + ": ", 0), 0u) << r.Outcomes[6].Error;
  EXPECT_GT(r.Outcomes[6].Error.size(), text.size() + 4);
}

// An open that blocks is given up after the time-out; Cancel gives it up at
// once and reports nothing of it.
TEST_F(AddFilesTest, BlockingOpensTimeOutAndCancelStopsThem) {
  TSilentServer server;
  std::string url = "tcp://127.0.0.1:" + std::to_string(server.Port);
  {
    TAddFilesWorker w;
    TRecorder r;
    r.Attach(w);
    w.ProbeTimeoutMs = 300;
    w.Add({url}, {});
    ASSERT_TRUE(r.WaitIdle());
    ASSERT_EQ(r.Outcomes.size(), 1u);
    EXPECT_FALSE(r.Outcomes[0].Added);
    EXPECT_EQ(r.Outcomes[0].Error, url + ": no answer within 0.3 s; opening it was given up");
  }
  TAddFilesWorker w;
  TRecorder r;
  r.Attach(w);
  w.ProbeTimeoutMs = 600'000;
  w.Add({url, url, url}, {});
  ASSERT_TRUE(w.Busy());
  usleep(200'000);
  w.Cancel();
  ASSERT_TRUE(r.WaitIdle(1, 20));
  EXPECT_TRUE(r.Cancelled);
  EXPECT_TRUE(r.Outcomes.empty());
  // It takes new work after a cancel.
  TTempDir d;
  std::string wav = d / "tone.wav";
  MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.2", wav});
  w.Add({wav}, {});
  ASSERT_TRUE(r.WaitIdle(2));
  EXPECT_FALSE(r.Cancelled);
  ASSERT_EQ(r.Outcomes.size(), 1u);
  EXPECT_TRUE(r.Outcomes[0].Added);
}

// A row's values are those of the probe's own full reading, whether the
// file is read only at its start (PCM in WAV or W64) or as any file.
TEST_F(AddFilesTest, RowValuesAreThoseOfTheFullProbe) {
  TTempDir d;
  const std::string spdif = d / "ac3.spdif";
  MakeMedia({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-ar", "48000", "-c:a", "ac3", "-f", "spdif", spdif});
  struct TCase {
    std::string Name;
    std::vector<std::string> Args;
  } cases[] = {
      {"short.wav", {"-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "2", "-ar", "44100"}},
      {"long.wav", {"-f", "lavfi", "-i", "sine=duration=20", "-ac", "1", "-ar", "8000", "-c:a", "pcm_u8",
                    "-metadata", "title=Long"}},
      {"float.w64", {"-f", "lavfi", "-i", "sine=duration=1", "-ac", "6", "-c:a", "pcm_f32le"}},
      // PCM by its header, AC-3 by its data.
      {"ac3.wav", {"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", spdif, "-c:a", "pcm_s16le"}},
      {"tone.mp3", {"-f", "lavfi", "-i", "sine=duration=1"}},
      {"tone.flac", {"-f", "lavfi", "-i", "sine=duration=1", "-ac", "2"}},
  };
  for (const TCase& c : cases) {
    const std::string path = d / c.Name;
    std::vector<std::string> args = c.Args;
    args.push_back(path);
    MakeMedia(args);
    TFFDecoder full;
    ASSERT_TRUE(full.LoadFile(path)) << c.Name;
    const TFileStreamInfo info = full.FileStreamInfo();
    const TSourceAudio audio = ProbedSourceAudio(full);
    full.CloseFile();
    TFFDecoder probe;
    int64_t duration = -1;
    std::string error;
    TMediaTags tags;
    TSourceAudio rowAudio;
    ASSERT_TRUE(ProbeMediaFile(probe, path, duration, error, &tags, &rowAudio)) << c.Name << ": " << error;
    EXPECT_GT(duration, 0) << c.Name;
    EXPECT_EQ(duration, info.Duration) << c.Name;
    EXPECT_EQ(tags.Title, info.Title) << c.Name;
    EXPECT_EQ(rowAudio.SampleRate, audio.SampleRate) << c.Name;
    EXPECT_EQ(rowAudio.Channels, audio.Channels) << c.Name;
    EXPECT_EQ(rowAudio.ChannelLayout, audio.ChannelLayout) << c.Name;
    EXPECT_EQ(rowAudio.SampleFormat, audio.SampleFormat) << c.Name;
    EXPECT_EQ(rowAudio.BitsPerRawSample, audio.BitsPerRawSample) << c.Name;
    EXPECT_EQ(rowAudio.Lossless, audio.Lossless) << c.Name;
  }
}

// Files are probed several at once and reported in their order: slow opens
// overlap, and a quick file after a slow one waits for it.
TEST_F(AddFilesTest, ProbesAtOnceAndReportsInOrder) {
  TSilentServer server;
  std::string url = "tcp://127.0.0.1:" + std::to_string(server.Port);
  TTempDir d;
  std::string wav = d / "tone.wav";
  MakeMedia({"-f", "lavfi", "-i", "sine=duration=0.2", wav});
  TAddFilesWorker w;
  TRecorder r;
  r.Attach(w);
  w.ProbeThreads = 4;
  w.ProbeTimeoutMs = 600;
  std::vector<std::string> paths = {url, wav, url, wav, url, wav, url, wav};
  const auto t0 = std::chrono::steady_clock::now();
  w.Add(paths, {});
  ASSERT_TRUE(r.WaitIdle());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.Outcomes.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(r.Outcomes[i].Path, paths[i]);
    EXPECT_EQ(r.Outcomes[i].Added, i % 2 == 1) << i;
  }
  EXPECT_NEAR(r.Outcomes[7].Duration, 200'000, 20'000);
  // One after another the four opens would wait 2.4 s.
  EXPECT_LT(seconds, 1.8);
}

// Destroying the worker while it waits on a blocking open gives it up.
TEST_F(AddFilesTest, DestroyingTheWorkerGivesUpItsWork) {
  TSilentServer server;
  std::string url = "tcp://127.0.0.1:" + std::to_string(server.Port);
  auto w = std::make_unique<TAddFilesWorker>();
  TRecorder r;
  r.Attach(*w);
  w->ProbeTimeoutMs = 600'000;
  w->Add({url}, {});
  usleep(200'000);
  w.reset(); // would wait ten minutes if the open were not given up
  EXPECT_TRUE(r.Outcomes.empty());
}
