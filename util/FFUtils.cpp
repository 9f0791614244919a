/*
 * Formats media times, frame intervals and error descriptions, reads whole files, picks frame
 * timestamps and names codecs and media types. Error codes are looked up in fixed tables in a set
 * order: the tags whose text the loaded library can give, the remaining library tags, socket
 * codes, and last the negated C error numbers together with the socket codes that share their
 * text. Only MediaErrorDescription (when av_strerror is loaded), MetadataValue and
 * CodecDisplayName call into the media libraries through FF. CorrectPts keeps its counters in a
 * caller-owned TPtsCorrectionContext, which ResetPtsCorrection returns to its start state.
 */
#include "util/FFUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

#include <sys/stat.h>

#include <fmt/printf.h>

#include "util/TextUtils.h"

namespace {

// ---------------------------------------------------------------------------
// Error texts

struct TErrorRow {
  // Code is the negative value as the libraries return it; Text has static lifetime, because
  // FindRow hands out the pointer itself.
  int Code;
  const char* Text;
};

// The libraries' own tagged codes.
constexpr TErrorRow TagRows[] = {
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
};

// Tags the current libraries return besides those above. Their text is asked
// from the library when it is loaded; these rows serve otherwise.
constexpr TErrorRow CurrentTagRows[] = {
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    {AVERROR_EXPERIMENTAL, "Experimental feature"},
    {AVERROR_INPUT_CHANGED, "Input changed"},
    {AVERROR_OUTPUT_CHANGED, "Output changed"},
    {AVERROR_HTTP_BAD_REQUEST, "Server returned 400 Bad Request"},
    {AVERROR_HTTP_UNAUTHORIZED, "Server returned 401 Unauthorized (authorization failed)"},
    {AVERROR_HTTP_FORBIDDEN, "Server returned 403 Forbidden (access denied)"},
    {AVERROR_HTTP_NOT_FOUND, "Server returned 404 Not Found"},
    {AVERROR_HTTP_OTHER_4XX, "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"},
    {AVERROR_HTTP_SERVER_ERROR, "Server returned 5XX Server Error reply"},
};

// Socket error codes with names of their own.
constexpr TErrorRow SocketRows[] = {
    {-11004, "WSANO_DATA"},
    {-11003, "WSANO_RECOVERY"},
    {-11002, "WSATRY_AGAIN"},
    {-11001, "WSAHOST_NOT_FOUND"},
    {-10112, "WSAEREFUSED"},
    {-10111, "WSA_E_CANCELLED"},
    {-10110, "WSA_E_NO_MORE"},
    {-10109, "WSATYPE_NOT_FOUND"},
    {-10108, "WSASERVICE_NOT_FOUND"},
    {-10107, "WSASYSCALLFAILURE"},
    {-10106, "WSAEPROVIDERFAILEDINIT"},
    {-10105, "WSAEINVALIDPROVIDER"},
    {-10104, "WSAEINVALIDPROCTABLE"},
    {-10103, "WSAECANCELLED"},
    {-10102, "WSAENOMORE"},
    {-10101, "WSAEDISCON"},
    {-10093, "WSANOTINITIALISED"},
    {-10092, "WSAVERNOTSUPPORTED"},
    {-10091, "WSASYSNOTREADY"},
    {-10067, "WSAEPROCLIM"},
    {-10035, "WSAEWOULDBLOCK"},
};

// Negated C error numbers; the second code is the socket code that shares
// the text (0 for none).
struct TErrnoRow {
  int Code;
  int SocketCode;
  const char* Text;
};

// MediaErrorDescription scans these rows in order and matches a code against either column, so the
// first matching row wins.
constexpr TErrnoRow ErrnoRows[] = {
    {-1, 0, "Operation not permitted"},
    {-2, 0, "No such file or directory"},
    {-3, 0, "No such process"},
    {-4, -10004, "Interrupted function call"},
    {-5, 0, "I/O error"},
    {-6, 0, "No such device or address"},
    {-7, 0, "Argument list too long"},
    {-8, 0, "Exec format error"},
    {-9, -10009, "Bad file number"},
    {-10, 0, "No child processes"},
    {-11, 0, "Resource temporarily unavailable / Try again"},
    {-12, 0, "Not enough space / Out of memory"},
    {-13, -10013, "Permission denied"},
    {-14, -10014, "Bad address"},
    {-15, 0, "Block device required"},
    {-16, 0, "Device or resource busy"},
    {-17, 0, "File exists"},
    {-18, 0, "Cross-device link"},
    {-19, 0, "No such device"},
    {-20, 0, "Not a directory"},
    {-21, 0, "Is a directory"},
    {-22, -10022, "Invalid argument / Invalid data found when processing input"},
    {-23, 0, "Too many open files in system / File table overflow"},
    {-24, -10024, "Too many open files"},
    {-25, 0, "Inappropriate I/O control operation / Not a typewriter"},
    {-26, 0, "Text file busy"},
    {-27, 0, "File too large"},
    {-28, 0, "No space left on device"},
    {-29, 0, "Illegal seek"},
    {-30, 0, "Read-only file system"},
    {-31, 0, "Too many links"},
    {-32, 0, "End of file"},
    {-33, 0, "Number syntax expected in filename"},
    {-34, 0, "Math result not representable"},
    {-35, 0, "Resource deadlock would occur"},
    {-36, -10063, "File name too long"},
    {-37, 0, "No record locks available"},
    {-38, 0, "Function not implemented"},
    {-39, -10066, "Directory not empty"},
    {-40, -10062, "Too many symbolic links encountered"},
    {-42, 0, "Unknown format"},
    {-43, 0, "Identifier removed"},
    {-44, 0, "Channel number out of range"},
    {-45, 0, "Level 2 not synchronized"},
    {-46, 0, "Level 3 halted"},
    {-47, 0, "Level 3 reset"},
    {-48, 0, "Link number out of range"},
    {-49, 0, "Protocol driver not attached"},
    {-50, 0, "No CSI structure available"},
    {-51, 0, "Level 2 halted"},
    {-52, 0, "Invalid exchange"},
    {-53, 0, "Invalid request descriptor"},
    {-54, 0, "Exchange full"},
    {-55, 0, "No anode"},
    {-56, 0, "Invalid request code"},
    {-57, 0, "Invalid slot"},
    {-59, 0, "Bad font file format"},
    {-60, 0, "Device not a stream"},
    {-61, 0, "No data available"},
    {-62, 0, "Timer expired"},
    {-63, 0, "Out of streams resources"},
    {-64, 0, "Machine is not on the network"},
    {-65, 0, "Package not installed"},
    {-66, -10071, "Object is remote"},
    {-67, 0, "Link has been severed"},
    {-68, 0, "Advertise error"},
    {-69, 0, "Srmount error"},
    {-70, 0, "Communication error on send"},
    {-71, 0, "Protocol error"},
    {-72, 0, "Multihop attempted"},
    {-73, 0, "RFS specific error"},
    {-74, 0, "Not a data message"},
    {-75, 0, "Value too large for defined data type"},
    {-76, 0, "Name not unique on network"},
    {-77, 0, "File descriptor in bad state"},
    {-78, 0, "Remote address changed"},
    {-79, 0, "Can not access a needed shared library"},
    {-80, 0, "Accessing a corrupted shared library"},
    {-81, 0, ".lib section in a.out corrupted"},
    {-82, 0, "Attempting to link in too many shared libraries"},
    {-83, 0, "Cannot exec a shared library directly"},
    {-84, 0, "Illegal byte sequence"},
    {-85, 0, "Interrupted system call should be restarted"},
    {-86, 0, "Streams pipe error"},
    {-87, -10068, "Too many users"},
    {-88, -10038, "Socket operation on non-socket"},
    {-89, -10039, "Destination address required"},
    {-90, -10040, "Message too long"},
    {-91, -10041, "Protocol wrong type for socket"},
    {-92, -10042, "Protocol not available"},
    {-93, -10043, "Protocol not supported"},
    {-94, -10044, "Socket type not supported"},
    {-95, -10045, "Operation not supported on transport endpoint"},
    {-96, -10046, "Protocol family not supported"},
    {-97, -10047, "Address family not supported by protocol"},
    {-98, -10048, "Address already in use"},
    {-99, -10049, "Cannot assign requested address"},
    {-100, -10050, "Network is down"},
    {-101, -10051, "Network is unreachable"},
    {-102, -10052, "Network dropped connection because of reset"},
    {-103, -10053, "Software caused connection abort"},
    {-104, -10054, "Connection reset by peer"},
    {-105, -10055, "No buffer space available"},
    {-106, -10056, "Transport endpoint is already connected"},
    {-107, -10057, "Transport endpoint is not connected"},
    {-108, -10058, "Cannot send after transport endpoint shutdown"},
    {-109, -10059, "Too many references: cannot splice"},
    {-110, -10060, "Connection timed out"},
    {-111, -10061, "Connection refused"},
    {-112, -10064, "Host is down"},
    {-113, -10065, "No route to host"},
    {-114, -10037, "Operation already in progress"},
    {-115, -10036, "Operation now in progress"},
    {-116, -10070, "Stale NFS file handle"},
    {-117, 0, "Structure needs cleaning"},
    {-118, 0, "Not a XENIX named type file"},
    {-119, 0, "No XENIX semaphores available"},
    {-120, 0, "Is a named type file"},
    {-121, 0, "Remote I/O error"},
    {-122, -10069, "Quota exceeded"},
    {-123, 0, "No medium found"},
    {-124, 0, "Wrong medium type"},
    {-125, 0, "Operation Canceled"},
    {-126, 0, "Required key not available"},
    {-127, 0, "Key has expired"},
    {-128, 0, "Key has been revoked"},
    {-129, 0, "Key was rejected by service"},
    {-130, 0, "Owner died"},
    {-131, 0, "State not recoverable"},
};

// Linear search that returns the first matching row's text, or nullptr so callers can chain the
// tables with if-initializers; ACount must not exceed the table's length.
const char* FindRow(const TErrorRow* ARows, size_t ACount, int ACode) {
  for (size_t i = 0; i < ACount; ++i)
    if (ARows[i].Code == ACode) return ARows[i].Text;
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

std::string FormatMediaTime(int64_t AMicroSeconds) {
  // AV_NOPTS_VALUE is INT64_MIN, the one value whose negation would overflow, so this test must
  // stay ahead of the negation below.
  if (AMicroSeconds == AV_NOPTS_VALUE) return "N/A";
  // INT64_MIN is the unset value, so every other value has a magnitude.
  const bool negative = AMicroSeconds < 0;
  const int64_t t = negative ? -AMicroSeconds : AMicroSeconds;
  // Fields are cut, not rounded: 3725123456 µs is 3725 s, giving 1 hour, 2 minutes, 5 seconds and
  // 123 ms, printed 01:02:05.123; hours above 99 just widen their field.
  const int64_t hours = t / 1000000 / 60 / 60;
  const int64_t minutes = (t / 1000000 / 60) % 60;
  const int64_t seconds = (t / 1000000) % 60;
  // The leftover microseconds times 1000 stay below 10^9, so the product cannot overflow before
  // the division truncates it to milliseconds.
  const int64_t millis = (t % 1000000) * 1000 / 1000000;
  return (negative ? "-" : "") + fmt::sprintf("%.2d:%.2d:%.2d.%.3d", hours, minutes, seconds, millis);
}

// 25/1 gives 1000000 * 1 / 25 = 40000, and 30000/1001 gives 1001000000 / 30000 = 33366
// (truncated); the 64-bit product keeps a large denominator from overflowing.
int64_t FrameInterval(AVRational ARate) {
  if (ARate.num != 0 && ARate.den != 0) return int64_t{1000000} * ARate.den / ARate.num;
  // A zero numerator would divide by zero and a zero denominator would give a zero interval, so
  // the 25 fps value serves for both.
  return 1000000 / 25;
}

std::string MediaErrorDescription(int AErrorCode) {
  constexpr size_t tagCount = sizeof(CurrentTagRows) / sizeof(CurrentTagRows[0]);
  // These tags are checked first: when av_strerror is loaded, its own text for the code is
  // preferred and the table row is only the fallback.
  if (const char* t = FindRow(CurrentTagRows, tagCount, AErrorCode)) {
    if (FF.av_strerror) {
      // The buffer is zero-filled, so it holds a terminated string even after a failed call; a
      // success that writes an empty text still falls back to the row.
      char buf[AV_ERROR_MAX_STRING_SIZE * 2] = {};
      if (FF.av_strerror(AErrorCode, buf, sizeof(buf)) == 0 && buf[0]) return buf;
    }
    return t;
  }
  // These tags are never passed to av_strerror; their fixed text is returned as it stands.
  if (const char* t = FindRow(TagRows, sizeof(TagRows) / sizeof(TagRows[0]), AErrorCode)) return t;
  if (const char* t = FindRow(SocketRows, sizeof(SocketRows) / sizeof(SocketRows[0]), AErrorCode)) return t;
  // Each errno row also answers for its socket code, so -4 and -10004 both give "Interrupted
  // function call"; a SocketCode of 0 is never compared, so a code of 0 matches no row.
  for (const auto& r : ErrnoRows)
    if (r.Code == AErrorCode || (r.SocketCode != 0 && r.SocketCode == AErrorCode)) return r.Text;
  // Every code not found, including 0 and positive values, falls through to this text, for example
  // "Error number 5 occurred".
  return fmt::sprintf("Error number %d occurred", AErrorCode);
}

std::string MediaErrorText(const std::string& AContext, int AErrorCode) {
  return AContext + ": " + MediaErrorDescription(AErrorCode);
}

int ReadWholeFile(const std::string& AFileName, std::vector<char>& ABuffer, int64_t& ASize) {
  // Binary mode, so no bytes are translated; every path below reaches the single fclose at the
  // end.
  std::FILE* f = std::fopen(AFileName.c_str(), "rb");
  if (!f) return -1;
  int result = 0;
  int64_t size = -1;
  // Only a regular file has a size to read (a folder opens too).
  struct stat st {};
  // fstat must succeed and show a regular file before the seek is tried; ftello then reports the
  // byte count, and any failure leaves size at -1.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  // The position is rewound before reading, and a failed rewind is reported like an unknown size,
  // as -1.
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    result = -1;
  } else if (static_cast<uint64_t>(size) >= ABuffer.max_size() ||
             static_cast<uint64_t>(size) >= std::numeric_limits<size_t>::max() - 1) {
    // The size plus the trailing NUL must fit both the vector and size_t, so size + 1 below cannot
    // overflow; a file that is too large is reported as no memory.
    result = -12;
  } else {
    // The data goes into a local vector first, so ABuffer and ASize stay untouched on every
    // failure.
    std::vector<char> data;
    try {
      // Either allocation failure becomes -12 instead of escaping as an exception.
      data.resize(static_cast<size_t>(size) + 1);
    } catch (const std::bad_alloc&) {
      result = -12;
    } catch (const std::length_error&) {
      result = -12;
    }
    if (result == 0) {
      // A short read is a failure, not data with a hole in it.
      if (std::fread(data.data(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        result = -1;
      } else {
        // The extra NUL lets callers use the buffer as a C string.
        data[static_cast<size_t>(size)] = '\0';
        ABuffer = std::move(data);
        // A 10-byte file gives a buffer of 11 chars with data[10] set to 0 and an ASize of 11; an
        // empty file gives one NUL and an ASize of 1.
        ASize = size + 1;
      }
    }
  }
  std::fclose(f);
  return result;
}

// Sets the same values as the struct's member initializers, so a reset context behaves like a new
// one.
void ResetPtsCorrection(TPtsCorrectionContext& ACtx) {
  ACtx.num_faulty_pts = 0;
  ACtx.num_faulty_dts = 0;
  ACtx.last_pts = AV_NOPTS_VALUE;
  ACtx.last_dts = AV_NOPTS_VALUE;
}

// Counts how often each timestamp series fails to rise and returns the one that has failed less
// often. Both last values start at AV_NOPTS_VALUE, the smallest int64_t, so the first valid value
// is never counted as faulty; a missing value leaves its own count and last value unchanged.
int64_t CorrectPts(TPtsCorrectionContext& ACtx, int64_t ADts, int64_t AReorderedPts) {
  if (ADts != AV_NOPTS_VALUE) {
    if (ADts <= ACtx.last_dts) ++ACtx.num_faulty_dts;
    ACtx.last_dts = ADts;
  }
  if (AReorderedPts != AV_NOPTS_VALUE) {
    if (AReorderedPts <= ACtx.last_pts) ++ACtx.num_faulty_pts;
    ACtx.last_pts = AReorderedPts;
  }
  // The dts wins only with strictly fewer faults, and a tie keeps the pts. For example, pts 0, 40,
  // 20 with dts 0, 20, 40 counts one pts fault and no dts fault, so the third frame returns dts
  // 40.
  if (ACtx.num_faulty_dts < ACtx.num_faulty_pts && ADts != AV_NOPTS_VALUE) return ADts;
  if (AReorderedPts != AV_NOPTS_VALUE) return AReorderedPts;
  // With no pts this returns the dts, which may itself be AV_NOPTS_VALUE.
  return ADts;
}

std::string MetadataValue(const AVDictionary* AMetadata, const std::string& AKey,
                          const std::string& ADefault) {
  if (!AMetadata) return ADefault;
  // A null previous entry starts the search at the beginning of the dictionary.
  const AVDictionaryEntry* e = FF.av_dict_get(AMetadata, AKey.c_str(), nullptr, 0);
  // An entry that is present but has a null value counts as absent.
  if (!e || !e->value) return ADefault;
  return e->value;
}

std::string CodecDisplayName(const AVCodecContext* ACtx, bool AEncoder) {
  if (!ACtx) return "";
  // Looks up a registered encoder or decoder for the context's codec id, so the name shown is that
  // codec's, not anything stored in the context.
  const AVCodec* codec =
      AEncoder ? FF.avcodec_find_encoder(ACtx->codec_id) : FF.avcodec_find_decoder(ACtx->codec_id);
  if (codec) {
    const std::string name = codec->name ? codec->name : "";
    const std::string longName = TrimText(codec->long_name ? codec->long_name : "");
    // A long name that trims to nothing gives the short name alone rather than "name()".
    if (longName.empty()) return name;
    return fmt::sprintf("%s(%s)", name, longName);
  }
  // This id is answered before the descriptor lookup, so it shows as "mpeg2ts" whenever no codec
  // is found for it.
  if (ACtx->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // The context keeps no codec name of its own: the codec id's registered
  // name stands for it.
  if (ACtx->codec_id != AV_CODEC_ID_NONE) {
    if (const AVCodecDescriptor* d = FF.avcodec_descriptor_get(ACtx->codec_id); d && d->name) {
      // The descriptor name is capped at 32 characters and trimmed; when it trims to nothing, the
      // tag is shown instead.
      const std::string name = TrimText(std::string(d->name).substr(0, 32));
      if (!name.empty()) return name;
    }
  }
  // The last fallback reads the 32-bit codec tag as four characters, lowest byte first.
  const unsigned tag = ACtx->codec_tag;
  char c[4];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    c[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    // A single byte outside printable ASCII 32..126 makes the whole tag print as hex only.
    if (static_cast<unsigned char>(c[i]) < 32 || static_cast<unsigned char>(c[i]) > 126) printable = false;
  }
  // Bytes 'a', 'b', 'c', 'd' from lowest to highest give "abcd / 0x64636261"; %04X sets only a
  // minimum width.
  if (printable)
    return fmt::sprintf("%s%s%s%s / 0x%04X", std::string(1, c[0]), std::string(1, c[1]), std::string(1, c[2]),
                        std::string(1, c[3]), tag);
  // Unprintable tags print in lower-case hex padded to at least four digits, so 0 gives "0x0000".
  return fmt::sprintf("0x%04x", tag);
}

// Maps the numbers 0 to 4 in order; any other value, including a negative one, gives "Unknown".
std::string MediaTypeName(int AMediaType) {
  switch (AMediaType) {
  case 0:
    return "Video";
  case 1:
    return "Audio";
  case 2:
    return "Data";
  case 3:
    return "Subtitle";
  case 4:
    return "Attachment";
  default:
    return "Unknown";
  }
}
