// A caller's stream of bytes that a conversion reads its input from or writes
// its output to, instead of a file.
//
// A stream is registered under an opaque number and named
// "stream:<number>:<private text>" (the private text may carry an extension,
// "stream:3:clip.mkv", which the media libraries use to guess a format). The
// name is only a key: nothing is ever read from an address in it, and a
// number that is not registered (or whose stream is gone) opens nothing. The
// registry keeps no stream alive: its owner (for example the task it was
// given to) does. A name of that form whose number is not registered is an
// ordinary file name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TMediaStream {
public:
  virtual ~TMediaStream() = default;
  // Up to ASize bytes into ABuf: the count read, 0 at the end, or a negative
  // library error code.
  virtual int Read(uint8_t* ABuf, int ASize) = 0;
  // All ASize bytes of ABuf: ASize, or a negative library error code.
  virtual int Write(const uint8_t* ABuf, int ASize) = 0;
  // AWhence is SEEK_SET, SEEK_CUR or SEEK_END: the new position, or a
  // negative library error code when it cannot.
  virtual int64_t Seek(int64_t AOffset, int AWhence) = 0;
  virtual int64_t Size() = 0;
};

// A stream in memory; it grows as it is written.
class TMemoryStream : public TMediaStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> AData) : FData(std::move(AData)) {}
  int Read(uint8_t* ABuf, int ASize) override;
  int Write(const uint8_t* ABuf, int ASize) override;
  int64_t Seek(int64_t AOffset, int AWhence) override;
  int64_t Size() override;
  // A copy of the bytes (safe while a conversion writes).
  std::vector<uint8_t> Data() const;

private:
  mutable std::mutex FLock;
  std::vector<uint8_t> FData;
  int64_t FPos = 0;
};

// Registers AStream (held weakly) and returns its number (> 0).
int RegisterMediaStream(const std::shared_ptr<TMediaStream>& AStream);
// The name "stream:<number>:<private text>".
std::string MediaStreamName(int ANumber, const std::string& APrivateData);
// Whether AName has the "stream:<number>:" form.
bool IsMediaStreamName(const std::string& AName);
// The stream a name stands for; null when the number is unknown or its
// stream is gone.
std::shared_ptr<TMediaStream> FindMediaStream(const std::string& AName);
