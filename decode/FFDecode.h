// The media probe and decoder.
//
// TCustomDecoder opens one media file (or adopts a format context that another
// component opened), and reports its container, streams, programs, chapters
// and tags as records and as a multi-line information text. TFFDecoder adds
// decoding on a file it opened itself (FFDecodeSeek.cpp, FFDecodePicture.cpp,
// FFDecodeAudio.cpp).
//
// Everything a query reports is copied out of the format context when the file
// is opened or adopted (ScanStreams). Queries never touch the context again,
// so a context adopted from a player stays untouched while the player's read
// thread works on it (demuxers may add streams while they read). The probe has
// no lock: use one instance from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "log/FFLog.h"
#include "util/FFApi.h"
#include "util/FFBaseComponent.h"
#include "util/FFPtr.h"
#include "util/FFUtils.h"
#include "util/FormatConverter.h"

// Before a record is filled, its strings are empty and every number is -1, so
// a failed query leaves exactly that.
struct TFileStreamInfo {
  int64_t StartTime = -1; // µs, -1 when unset
  int64_t Duration = -1;  // µs, -1 when unset
  int64_t BitRate = -1;   // bit/s, 0 when unknown
  int64_t TimeStamp = -1; // creation time, seconds since 1970-01-01 UTC; 0 when absent
  int Year = -1;          // 0 when absent
  int Track = -1;         // 0 when absent
  std::string Title, Author, Copyright, Comment, Album, Genre;
  std::string AlbumArtist; // "album_artist" and the spellings taggers use for it
  int Disc = -1;           // from the "disc" tag ("1/2" -> 1); 0 when absent
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;       // stream units, may be AV_NOPTS_VALUE
  int64_t StartTimeScaled = -1; // µs, -1 when unset
  int64_t Duration = -1;        // stream units, may be AV_NOPTS_VALUE
  int64_t DurationScaled = -1;  // µs, -1 when unset
  int64_t BitRate = -1;
  int Channels = -1;
  int SampleRate = -1;
  AVSampleFormat SampleFormat = static_cast<AVSampleFormat>(-1);
  uint64_t ChannelLayout = 0; // channel mask; 0 when the order is not known
  int BitsPerRawSample = 0;   // significant bits of each sample; 0 when not known
  AVCodecID CodecId = AV_CODEC_ID_NONE;
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int64_t BitRate = -1;
  int Height = -1;
  int Width = -1;
  float AspectRatio = -1; // display aspect ratio; 0 when the sample aspect ratio is not set
  AVPixelFormat PixFmt = static_cast<AVPixelFormat>(-1);
  AVRational FrameRate{-1, -1};
};

struct TSubtitleStreamInfo {
  std::string Language;
  std::string CodecName;
};

using TTagList = std::vector<std::pair<std::string, std::string>>;

// The display key of a tag key in the information text ("INAM" -> "title");
// keys without a translation come back as they are. Exact, case-sensitive.
std::string MetadataDisplayKey(const std::string& AKey);

class TCustomDecoder : public TFFBaseComponent {
public:
  explicit TCustomDecoder(TFFBaseComponent* AOwner = nullptr);
  ~TCustomDecoder() override;

  // The process-wide loader has the probe's library set loaded.
  bool AVLibLoaded() const;
  // Sets the loader's library path and loads the probe's set; false with
  // the loader's text in LastErrMsg. Every successful load is undone by
  // UnloadAVLib or by the destructor.
  bool LoadAVLib(const std::string& APath);
  void UnloadAVLib();

  // Opens and probes AFileName (UTF-8), forcing the input format AFormatName
  // when it is not empty. Throws std::runtime_error when a library is missing.
  bool LoadFile(const std::string& AFileName, const std::string& AFormatName = std::string());
  virtual void CloseFile();

  bool IsAudioStream(int AStreamIndex);
  bool IsVideoStream(int AStreamIndex);
  bool IsSubtitleStream(int AStreamIndex);

  // A negative index means the first stream of that kind. False (and a record
  // of -1 values) on failure.
  bool GetAudioStreamInfo(int AStreamIndex, TAudioStreamInfo& AInfo);
  bool GetVideoStreamInfo(int AStreamIndex, TVideoStreamInfo& AInfo);
  bool GetSubtitleStreamInfo(int AStreamIndex, TSubtitleStreamInfo& AInfo);

  AVFormatContext* FileHandle() const { return FFileHandle; }
  // Adopts a context opened by another component, which stays its owner: it
  // must keep the context open until it assigns null (or calls CloseFile),
  // and must call this at a moment where no other thread changes the context.
  // Throws std::runtime_error when a library is missing.
  virtual void SetFileHandle(AVFormatContext* AValue);

  std::string FileName();
  int64_t FileSize() const { return FFileSize; }
  const std::string& ForceFormat() const { return FForceFormat; }
  std::string FormatName();
  std::string FormatLongName();
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

  TFileStreamInfo FileStreamInfo();
  TAudioStreamInfo FirstAudioStreamInfo();
  TVideoStreamInfo FirstVideoStreamInfo();
  TSubtitleStreamInfo FirstSubtitleStreamInfo();
  // Lines ended by CR LF; empty without a file.
  std::string FileInfoText();

protected:
  // Recomputes size, counts and first indices and copies everything the
  // queries report out of the current context.
  virtual void ScanStreams();
  void ReportError(TLogLevel ALevel, const std::string& AText);
  template <typename... Args> void ReportErrorF(TLogLevel ALevel, const char* AFormat, const Args&... AArgs) {
    ReportError(ALevel, fmt::sprintf(AFormat, AArgs...));
  }
  // A debug line, formatted only when the sink shows debug lines.
  template <typename... Args> void LogDebugF(const char* AFormat, const Args&... AArgs) {
    if (Logger().LogLevel() >= llDebug) Logger().Log(this, llDebug, AFormat, AArgs...);
  }
  // Raises when one of the libraries the probe calls is not loaded.
  void CheckLibraries() const;
  bool OwnHandle() const { return FOwnHandle; }

  AVFormatContext* FFileHandle = nullptr;
  bool FOwnHandle = false;
  std::string FForceFormat;
  int64_t FFileSize = -1;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1, FVideoStreamCount = -1, FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1, FFirstVideoStreamIndex = -1, FFirstSubtitleStreamIndex = -1;

private:
  struct TStreamCopy;
  struct TChapterCopy;
  struct TProgramCopy;
  struct TFileCopy;
  std::unique_ptr<TFileCopy> FCopy;
  int FLibLoads = 0;

  void CloseContext();
  static TStreamCopy CopyStream(const AVStream* ASt, AVCodecContext* ACodec);
  static std::unique_ptr<TFileCopy> CopyContext(const AVFormatContext* ACtx);
  void CountStreams(const TFileCopy& ACopy);
  const TStreamCopy* StreamForInfo(int AStreamIndex, AVMediaType AType, int AFirst, const char* AKind);
  bool IsStreamOfType(int AStreamIndex, AVMediaType AType);
  std::string StreamLine(const TStreamCopy& AStream) const;
};

// Raised when decoding is asked of a context adopted through SetFileHandle.
class EFFDecoderError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The last decoded picture. Picture points into Buffer, which the decoder
// owns; both stay valid until the next decode, seek, stream change or close.
struct TFrameInfo {
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int Width = -1;
  int Height = -1;
  bool IsKeyFrame = false;
  TPictureType PictureType = TPictureType::ptUnknown;
  int64_t PTS = AV_NOPTS_VALUE; // µs from the stream's start time
  int64_t OriginalDTS = AV_NOPTS_VALUE;
  int64_t OriginalPTS = AV_NOPTS_VALUE; // stream units
  int StreamIndex = -1;
  int64_t Position = -1; // byte position before this picture's packets were read
  bool Ready = false;
  TPicture Picture;
  uint8_t* Buffer = nullptr;
  int Size = 0; // capacity of Buffer
};

// The last decoded audio buffer, in the wanted format (interleaved).
struct TWaveInfo {
  int Channels = 0;
  // The buffer's channels as AV_CH_* bits (they follow in the order of the
  // bits); 0 when the decoder does not know which channels they are.
  uint64_t ChannelMask = 0;
  int SampleRate = 0;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int BytesPerSample = 0;
  int BytesPerSecond = 0;
  int64_t PTS = AV_NOPTS_VALUE; // µs from the stream's start time
  int64_t OriginalDTS = AV_NOPTS_VALUE;
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int StreamIndex = -1;
  bool Ready = false;
  const uint8_t* Buffer = nullptr; // owned by the decoder
  int Size = 0;
  int64_t Duration = AV_NOPTS_VALUE; // µs
};

// The probe with decoding on files it opened itself: seeking, pictures (the
// next one, key frames, the previous one, a stream's attached picture) as an
// owned copy and as a bitmap, and audio converted to a wanted channel count,
// rate and sample format (interleaved signed 16-bit samples by default). A
// wanted channel count equal to the stream's keeps the stream's channels as
// they are; another count gets the default layout of that count.
//
// Every call reads forward from the file's current position until it has
// one picture or one packet's worth of audio; packets of other streams are
// skipped. At the end of the file the decoder and the resampler give up what
// they still hold before the end is reported. Decoding on an adopted context
// raises EFFDecoderError("file cannot be seeked, handle is readonly.").
class TFFDecoder : public TCustomDecoder {
public:
  explicit TFFDecoder(TFFBaseComponent* AOwner = nullptr);
  ~TFFDecoder() override;

  void CloseFile() override;

  // APTS in µs from the seek stream's start (bytes with sfByte).
  bool Seek(int64_t APTS, TSeekFlags ASeekFlags = {});
  // A negative index means the stream in use, else the first of its kind.
  bool Decode(int AStreamIndex = -1);
  bool DecodeNextKeyFrame(int AStreamIndex = -1);
  bool DecodePreviousKeyFrame(int AStreamIndex = -1);
  bool DecodePreviousFrame(int AStreamIndex = -1);

  // The first stream that holds an attached picture (a cover), -1 when none.
  int AttachedPictureIndex() const { return FAttachedPictureIndex; }
  // Decodes a stream's attached picture into FrameInfo without moving the
  // reading position; a negative index means AttachedPictureIndex.
  bool DecodeAttachedPicture(int AStreamIndex = -1);

  // The held picture as a bitmap of BitmapBitsPixel bits per pixel. On a
  // failed conversion ABitmap is sized to the picture and black.
  bool CopyToBitmap(TBitmap& ABitmap);
  // The held picture converted into the converter's own buffer; the bits of
  // its top row (rows follow at DIB().WidthBytes), or null.
  const uint8_t* GetBitmapPtr();
  const TFormatConverter& FormatConverter() const { return FFormatConv; }

  // One packet of the audio stream as samples of the wanted format.
  bool DecodeAudio(int AStreamIndex = -1);
  // Copies up to ACount bytes of decoded audio into ABuffer, decoding more
  // when nothing is left; a null ABuffer tells how many bytes the next call
  // gives without consuming them. -1 when decoding fails.
  int ReadAudio(void* ABuffer, int ACount, int AStreamIndex = -1);
  // Packets the decoders refused as broken since the file was opened.
  int DecodeErrorCount() const { return FDecodeErrorCount; }

  int BitmapBitsPixel() const { return FFormatConv.BitsPixel(); }
  // 8, 15, 16, 24 or 32; anything else raises EFormatConverterError.
  void SetBitmapBitsPixel(int AValue) { FFormatConv.SetBitsPixel(AValue); }
  bool Deinterlace() const { return FDeinterlace; }
  void SetDeinterlace(bool AValue) { FDeinterlace = AValue; }
  bool IsEOF() const { return FEOF; }
  const TFrameInfo& FrameInfo() const { return FPicture; }
  const TWaveInfo& WaveInfo() const { return FWaveInfo; }
  // The byte stream's position, -1 without a file or byte stream.
  int64_t Position();
  int DesireAudioChannels() const { return FDesireAudioChannels; }
  void SetDesireAudioChannels(int AValue);
  int DesireAudioSampleRate() const { return FDesireAudioSampleRate; }
  void SetDesireAudioSampleRate(int AValue);
  AVSampleFormat DesireAudioSampleFormat() const { return FDesireAudioSampleFormat; }
  // Samples are always interleaved: a planar format means its interleaved
  // form (AV_SAMPLE_FMT_FLTP gives AV_SAMPLE_FMT_FLT).
  void SetDesireAudioSampleFormat(AVSampleFormat AValue);

protected:
  void ScanStreams() override;

private:
  TCodecContextPtr FCodec; // video, for FDecodeIndex
  TFormatConverter FFormatConv;
  int FSeekIndex = -1;
  int64_t FStartTime = 0;
  int FDecodeIndex = -1;
  int FAttachedPictureIndex = -1;
  bool FDeinterlace = false;
  bool FEOF = false;
  // Every packet of the file has been read; the decoders are drained next.
  bool FInputEnded = false;
  bool FVideoDraining = false;
  bool FAudioDraining = false;
  TFrameInfo FPicture;
  TAvBufferPtr FPictureBuffer;
  int64_t FLastPTS = AV_NOPTS_VALUE;
  int64_t FLastPos = -1;

  TWaveInfo FWaveInfo;
  int FDesireAudioChannels = 2;
  int FDesireAudioSampleRate = 44100;
  AVSampleFormat FDesireAudioSampleFormat = AV_SAMPLE_FMT_S16;
  int FDesireAudioIndex = -1;
  TCodecContextPtr FAudioCodec;
  std::vector<uint8_t> FAudioBuffer; // converted samples of the current buffer
  TSwrPtr FAudioResampler;
  AVChannelLayout FResamplerInLayout{};
  AVSampleFormat FResamplerInFormat = AV_SAMPLE_FMT_NONE;
  int FResamplerInRate = 0;
  uint64_t FOutChannelMask = 0; // of the samples in FAudioBuffer
  int FRemainsAudioSize = 0;
  int64_t FAudioEndPTS = AV_NOPTS_VALUE; // where the last buffer ended, µs

  TPacketPtr FPacket;
  TFramePtr FFrame;
  int FDecodeErrorCount = 0;

  // Stages: state, checks, codecs, reading and seeking in FFDecodeSeek.cpp;
  // pictures in FFDecodePicture.cpp; audio in FFDecodeAudio.cpp.
  bool CheckOwnedFile();
  int ChooseStream(int AStreamIndex, AVMediaType AType);
  bool IsStillImage() const;
  int64_t BytePosition() const;
  AVStream* Stream(int AIndex) const;
  int64_t RelativeTime(int64_t ATimeStamp, int AStreamIndex) const;
  int64_t FrameDuration(int AStreamIndex) const;
  bool OpenCodec(TCodecContextPtr& ACodec, int AStreamIndex, bool AVideo);
  // Reads the next packet of AStreamIndex into FPacket: 1 with a packet, 0
  // when the file has no more, -1 on a read failure (reported).
  int ReadStreamPacket(int AStreamIndex);
  bool ReceivePicture(int AStreamIndex, int64_t APosition);
  bool FillPicture(const AVFrame* AFrame, int AStreamIndex, int64_t APosition);
  bool DeinterlacePicture();
  void ResetPicture();
  void ResetWaveInfo();
  void FreeResampler();
  bool FeedDecoder(AVCodecContext* ACodec, int AStreamIndex, bool& ADraining);
  // The stream read has no more frames: told, and later calls end at once.
  void StreamEnded();
  // A packet the decoder could not decode (AError), the AErrors-th in a row:
  // false (told) once there were too many.
  bool DecodeErrorTolerated(int AError, int& AErrors);
  bool AppendAudio(const AVFrame* AFrame);
  bool PrepareResampler(const AVFrame* AFrame, const AVChannelLayout& AOutLayout);
  bool ResampleFrame(const AVFrame* AFrame);
  void FlushResampler();
  // ATail: the buffer holds only what the resampler gave up at the end.
  bool FinishAudio(int AStreamIndex, int64_t ADts, int64_t APts, bool ATail);
};
