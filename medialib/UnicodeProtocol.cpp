/*
 * Routes the opening of media files so that "unicode:utf8:" names and registered caller streams
 * are read and written through AVIOContexts built here, and other names through the library's own
 * protocols. WrapIO builds such a context over a descriptor or a stream, with ReadPacket,
 * WritePacket and SeekIO as callbacks and a TUnicodeIO holder as the opaque pointer, and records
 * it in GOurIO. The close functions look a pb up in GOurIO to decide whether to free it here or
 * leave it to the library, so a context made by WrapIO has to be closed through CloseOurIO.
 */
#include "medialib/UnicodeProtocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <vector>

#include "medialib/FFLoad.h"
#include "medialib/MediaStream.h"
#include "util/FileUtils.h"

namespace {

const std::string KPrefix = "unicode:utf8:";
constexpr size_t KMaxName = 2047;
constexpr int KIOBufferSize = 32768;

// Our I/O reads and writes a descriptor, or a caller's stream.
struct TUnicodeIO {
  int Fd = -1;
  std::shared_ptr<TMediaStream> Stream;
};

std::mutex GIOLock;
// Every AVIOContext made by WrapIO and not yet closed; guarded by GIOLock.
std::vector<AVIOContext*> GOurIO;

int ReadPacket(void* AOpaque, uint8_t* ABuf, int ASize) {
  auto io = static_cast<TUnicodeIO*>(AOpaque);
  if (io->Stream) {
    int n = io->Stream->Read(ABuf, ASize);
    // The library's read callback must report the end as AVERROR_EOF, so a stream's 0 is
    // translated.
    return n == 0 ? AVERROR_EOF : n;
  }
  for (;;) {
    ssize_t n = read(io->Fd, ABuf, ASize);
    if (n > 0) return int(n);
    if (n == 0) return AVERROR_EOF;
    // A read interrupted by a signal is retried rather than reported.
    if (errno == EINTR) continue;
    return AVERROR(errno);
  }
}

int WritePacket(void* AOpaque, uint8_t* ABuf, int ASize) {
  auto io = static_cast<TUnicodeIO*>(AOpaque);
  if (io->Stream) return io->Stream->Write(ABuf, ASize);
  int done = 0;
  // write may take fewer bytes than asked; the loop goes on until all of ASize is written or an
  // error other than EINTR occurs.
  while (done < ASize) {
    ssize_t n = write(io->Fd, ABuf + done, ASize - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += int(n);
  }
  return done;
}

int64_t SeekIO(void* AOpaque, int64_t AOffset, int AWhence) {
  auto io = static_cast<TUnicodeIO*>(AOpaque);
  // AVSEEK_FORCE is only a hint and is masked off before AWhence is compared.
  AWhence &= ~AVSEEK_FORCE;
  if (io->Stream) {
    if (AWhence == AVSEEK_SIZE) return io->Stream->Size();
    return io->Stream->Seek(AOffset, AWhence);
  }
  // AVSEEK_SIZE asks for the total size without moving the position; fstat answers it for a
  // descriptor.
  if (AWhence == AVSEEK_SIZE) {
    struct stat sb {};
    if (fstat(io->Fd, &sb) != 0) return AVERROR(errno);
    return sb.st_size;
  }
  if (AWhence != SEEK_SET && AWhence != SEEK_CUR && AWhence != SEEK_END) return AVERROR(EINVAL);
  off_t r = lseek(io->Fd, AOffset, AWhence);
  if (r < 0) return AVERROR(errno);
  return r;
}

} // namespace

bool NeedsUnicodeName(const std::string&) {
  return false;
}

std::string ToLibraryName(const std::string& AName) {
  // The libraries keep names in fixed buffers in places; refuse what cannot fit.
  if (AName.size() > KMaxName) return {};
  return AName;
}

bool IsUnicodeURL(const std::string& AName) {
  return AName.size() >= KPrefix.size() + 1 && AName.compare(0, KPrefix.size(), KPrefix) == 0;
}

std::string FromLibraryName(const std::string& AName) {
  return IsUnicodeURL(AName) ? AName.substr(KPrefix.size()) : AName;
}

namespace {

// Our own I/O over an open descriptor (taken over: closed with the I/O) or
// a caller's stream (held while the I/O lives).
AVIOContext* WrapIO(int AFd, std::shared_ptr<TMediaStream> AStream, int AFlags, int* AError) {
  // The holder owns the descriptor or a reference to the stream, and becomes the opaque pointer
  // passed to every callback.
  auto holder = new TUnicodeIO{AFd, std::move(AStream)};
  auto buffer = static_cast<unsigned char*>(FF.av_malloc(KIOBufferSize));
  bool writable = AFlags & AVIO_FLAG_WRITE;
  // Only the callbacks of the chosen direction are installed: a reader gets ReadPacket, a writer
  // WritePacket, and both get SeekIO.
  AVIOContext* io = buffer ? FF.avio_alloc_context(buffer, KIOBufferSize, writable ? 1 : 0, holder,
                                                   writable ? nullptr : ReadPacket,
                                                   writable ? WritePacket : nullptr, SeekIO)
                           : nullptr;
  // On failure every resource taken over is released, the descriptor included, so the caller never
  // closes AFd itself.
  if (!io) {
    if (buffer) FF.av_free(buffer);
    if (AFd >= 0) close(AFd);
    delete holder;
    if (AError) *AError = AVERROR(ENOMEM);
    return nullptr;
  }
  // avio_alloc_context takes one direction; a read-write context gets the read callback added
  // afterwards.
  if ((AFlags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE) io->read_packet = ReadPacket;
  std::lock_guard lock(GIOLock);
  GOurIO.push_back(io);
  return io;
}

} // namespace

AVIOContext* OpenUnicodeIO(const std::string& AURL, int AFlags, int* AError) {
  std::string path = IsUnicodeURL(AURL) ? AURL.substr(KPrefix.size()) : AURL;
  int oflags = O_CLOEXEC;
  // Both write modes create the file and truncate an existing one; the 0666 mode is further
  // reduced by the process umask.
  if ((AFlags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
    oflags |= O_RDWR | O_CREAT | O_TRUNC;
  else if (AFlags & AVIO_FLAG_WRITE)
    oflags |= O_WRONLY | O_CREAT | O_TRUNC;
  else
    oflags |= O_RDONLY;
  int fd = open(path.c_str(), oflags, 0666);
  if (fd < 0) {
    if (AError) *AError = AVERROR(errno);
    return nullptr;
  }
  return WrapIO(fd, nullptr, AFlags, AError);
}

AVIOContext* OpenStreamIO(const std::string& AName, int AFlags, int* AError) {
  std::shared_ptr<TMediaStream> stream = FindMediaStream(AName);
  if (!stream) {
    // An unknown number, or a stream already released, reports ENOENT as a missing file would.
    if (AError) *AError = AVERROR(ENOENT);
    return nullptr;
  }
  return WrapIO(-1, std::move(stream), AFlags, AError);
}

bool IsUnicodeIO(const AVIOContext* AIO) {
  std::lock_guard lock(GIOLock);
  for (auto io : GOurIO)
    if (io == AIO) return true;
  return false;
}

void CloseUnicodeIO(AVIOContext** AIO) {
  CloseOurIO(AIO);
}

int CloseOurIO(AVIOContext** AIO) {
  if (!AIO || !*AIO) return 0;
  AVIOContext* io = *AIO;
  {
    std::lock_guard lock(GIOLock);
    auto it = std::find(GOurIO.begin(), GOurIO.end(), io);
    // Not one of ours: nothing is done and *AIO is left as it is.
    if (it == GOurIO.end()) return 0;
    // The entry is removed before the flush, so a second close of the same pointer finds nothing.
    GOurIO.erase(it);
  }
  int result = 0;
  if (io->write_flag) {
    FF.avio_flush(io);
    // A failed write during the flush leaves its error in io->error, which becomes the result.
    if (io->error < 0) result = io->error;
  }
  auto holder = static_cast<TUnicodeIO*>(io->opaque);
  // The buffer is freed first because avio_context_free does not free it; av_freep also nulls the
  // field.
  FF.av_freep(&io->buffer);
  FF.avio_context_free(AIO);
  if (holder) {
    // A close error is reported only when the flush succeeded, so the first error wins.
    if (holder->Fd >= 0 && close(holder->Fd) != 0 && result == 0) result = AVERROR(errno);
    delete holder;
  }
  *AIO = nullptr;
  return result;
}

int FFOpenInput(AVFormatContext** ACtx, const std::string& AURL, const AVInputFormat* AFormat,
                AVDictionary** AOpts) {
  *ACtx = FF.avformat_alloc_context();
  if (!*ACtx) return AVERROR(ENOMEM);
  (*ACtx)->interrupt_callback = FFInterruptCB();
  AVIOContext* ourIO = nullptr;
  if (IsUnicodeURL(AURL) || IsMediaStreamName(AURL)) {
    int err = 0;
    ourIO = IsMediaStreamName(AURL) ? OpenStreamIO(AURL, AVIO_FLAG_READ, &err)
                                    : OpenUnicodeIO(AURL, AVIO_FLAG_READ, &err);
    if (!ourIO) {
      FF.avformat_free_context(*ACtx);
      *ACtx = nullptr;
      return err;
    }
    (*ACtx)->pb = ourIO;
  }
  // On failure the library frees the context and nulls the pointer.
  int ret = FF.avformat_open_input(ACtx, AURL.c_str(), AFormat, AOpts);
  if (ret < 0) {
    *ACtx = nullptr;
    // The library does not close a pb it did not open, so our context is closed here;
    // CloseUnicodeIO ignores a null ourIO.
    CloseUnicodeIO(&ourIO);
  }
  return ret;
}

void FFCloseInput(AVFormatContext** ACtx) {
  if (!ACtx || !*ACtx) return;
  AVIOContext* pb = (*ACtx)->pb;
  // Checked before closing, since the context and its pb field are gone afterwards and the library
  // leaves a caller-supplied pb open.
  bool ours = pb && IsUnicodeIO(pb);
  FF.avformat_close_input(ACtx);
  if (ours) CloseUnicodeIO(&pb);
}

int FFOpenOutputIO(AVFormatContext* AOutput, const std::string& AURL, int AFlags, AVDictionary** AOpts) {
  if (!AOutput) return AVERROR(EINVAL);
  AOutput->interrupt_callback = FFInterruptCB();
  // A muxer with AVFMT_NOFILE writes no file, so no pb is opened.
  if (AOutput->oformat && (AOutput->oformat->flags & AVFMT_NOFILE)) return 0;
  if (IsUnicodeURL(AURL) || IsMediaStreamName(AURL)) {
    int err = 0;
    AOutput->pb =
        IsMediaStreamName(AURL) ? OpenStreamIO(AURL, AFlags, &err) : OpenUnicodeIO(AURL, AFlags, &err);
    if (!AOutput->pb) return err;
    // AVFMT_FLAG_CUSTOM_IO marks the pb as not the library's own to close.
    AOutput->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
  }
  AVIOInterruptCB cb = FFInterruptCB();
  return FF.avio_open2(&AOutput->pb, AURL.c_str(), AFlags, &cb, AOpts);
}

int FFOpenOutputDescriptor(AVFormatContext* AOutput, int AFd) {
  if (!AOutput) {
    // The descriptor is taken over even when there is no output, so it is closed here.
    close(AFd);
    return AVERROR(EINVAL);
  }
  AOutput->interrupt_callback = FFInterruptCB();
  int err = 0;
  AOutput->pb = WrapIO(AFd, nullptr, AVIO_FLAG_WRITE, &err);
  if (!AOutput->pb) return err;
  AOutput->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A file is written a buffer at a time: by default the muxer flushes our
  // I/O after every packet, a system call per packet (an option given to the
  // output may still ask for that).
  AOutput->flush_packets = 0;
  return 0;
}

int FFCloseOutputIO(AVFormatContext* AOutput) {
  if (!AOutput || !AOutput->pb) return 0;
  // Ours is checked first and CloseOurIO flushes and frees it; a library pb is closed with
  // avio_closep, except for muxers that never had one.
  if (IsUnicodeIO(AOutput->pb)) return CloseOurIO(&AOutput->pb);
  if (AOutput->oformat && (AOutput->oformat->flags & AVFMT_NOFILE)) return 0;
  return FF.avio_closep(&AOutput->pb);
}

int FFOpenInputFile(AVFormatContext** ACtx, const std::string& AFileName, const AVInputFormat* AFormat,
                    AVDictionary** AOpts) {
  AVDictionary* local = nullptr;
  AVDictionary** opts = AOpts ? AOpts : &local;
  // Only the file protocol may be used, whatever the name looks like.
  FF.av_dict_set(opts, "protocol_whitelist", KFileProtocols, 0);
  if (IsMediaStreamName(AFileName) && FindMediaStream(AFileName)) {
    // A caller's stream: read through our own I/O, no protocol at all.
    FF.av_dict_set(opts, "protocol_whitelist", "none", 0);
    int ret = FFOpenInput(ACtx, AFileName, AFormat, opts);
    // Only a dictionary made here is freed; one the caller passed keeps its entries for the
    // caller.
    FF.av_dict_free(&local);
    return ret;
  }
  std::string path = LocalFileName(AFileName);
  std::string name = ToLibraryName(path);
  int ret;
  if (name.empty())
    ret = AVERROR(ENAMETOOLONG);
  else
    ret = FFOpenInput(ACtx, IsUnicodeURL(name) ? name : "file:" + name, AFormat, opts);
  FF.av_dict_free(&local);
  return ret;
}
