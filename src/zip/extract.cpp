// Member extraction: the member byte reader, the output window's flush with
// its running CRC-32, the output file's creation and finishing, and the CRC
// check (APPNOTE 4.4.7) that decides whether an extracted file stays.
//
// The member's compressed data is read through the archive reader's input
// buffer. LimitInput hides the bytes of the buffer that lie beyond the
// member's data, so that the stored copy and the decoder see the member's end
// as the end of the input; RestoreInput shows them again. Encrypted data is
// decrypted in place as each block comes in (the bytes already in the buffer
// when the member starts were decrypted by the password step).
//
// All output passes through the 65536-byte window: stored data is copied into
// it 32768 bytes at a time, the decoder uses it as its history. It is written
// out whenever those fill, and once at the end.
#include "zip/extract.h"

#include "fs/unicode.h"
#include "lang/messages.h"
#include "zip/crc32.h"
#include "zip/crypt.h"
#include "zip/engineresult.h"
#include "zip/observer.h"
#include "zip/outfile.h"
#include "zip/winzipaes.h"

enum {
  // CloseOutput applies the member's attributes when it has any of these:
  // read-only, hidden, system, 0x08, folder, 0x40.
  kAttributesToApply = 0x5F,
  kAttributesKept = 0x7F,  // everything but 0x80, the archive bit included
};

// ---- member byte reader ------------------------------------------------------

void LimitInput(MemberInput* input) {
  ArchiveReader& reader = *input->reader;
  if (reader.count < 0) reader.count = 0;  // an exhausted buffer holds nothing
  if (input->compressedLeft < reader.count) {
    if (input->compressedLeft < 0) input->compressedLeft = 0;
    // Less than the block holds: fits the block's 32-bit count.
    const int32_t left = static_cast<int32_t>(input->compressedLeft);
    input->leftoverPointer = reader.pointer + left;
    input->leftoverCount = reader.count - left;
    reader.count = left;
  } else {
    input->leftoverCount = 0;
  }
  input->compressedLeft -= reader.count;
}

void RestoreInput(MemberInput* input) {
  ArchiveReader& reader = *input->reader;
  if (reader.count > 0) input->compressedLeft += reader.count;
  if (input->leftoverCount > 0) {
    // What is left of the member here is what the block still holds.
    const int32_t left = static_cast<int32_t>(input->compressedLeft);
    reader.count = input->leftoverCount + left;
    reader.pointer = input->leftoverPointer - left;
    input->leftoverCount = 0;
  } else if (reader.count < 0) {
    reader.count = 0;
  }
}

int NextMemberByte(MemberInput* input) {
  ArchiveReader& reader = *input->reader;
  if (input->compressedLeft <= 0) {
    input->compressedLeft--;
    reader.count = 0;
    return -1;
  }
  if (reader.count <= 0) {
    const int32_t got = RawRead(reader.handle, reader.input, kInputBlock);
    if (got <= 0) {
      reader.count = 0;
      return -1;
    }
    reader.blockStart += kInputBlock;
    reader.pointer = reader.input;
    reader.count = got;
    LimitInput(input);
    if (input->aes)
      WinZipAesDecrypt(input->aes, reader.pointer, static_cast<uint32_t>(reader.count));
    else if (input->cipher)
      CipherDecrypt(input->cipher, reader.pointer, reader.count);
  }
  reader.count--;
  return *reader.pointer++;
}

void StartMemberData(MemberInput* input) {
  const ArchiveReader* reader = input->reader;
  const int32_t held =
      reader->count < input->compressedLeft ? reader->count : static_cast<int32_t>(input->compressedLeft);
  if (held <= 0) return;
  if (input->aes)
    WinZipAesDecrypt(input->aes, reader->pointer, static_cast<uint32_t>(held));
  else if (input->cipher)
    CipherDecrypt(input->cipher, reader->pointer, held);
}

// ---- output ----------------------------------------------------------------------

int FlushOutput(MemberOutput* output, const char* path, const uint8_t* data, uint32_t length) {
  output->crc = Crc32Update(output->crc, data, length);
  if (length == 0) return EngineOk;
  if (output->diskFull) return EngineWriteFailed;
  // Without an output file (checked only) the data is only summed.
  if (!output->file) return EngineOk;
  if (!RawWrite(output->file, data, length)) {
    EngineLogError(output->log, FailureWrite, MsgWriteError, path);
    output->diskFull = true;
    return EngineWriteFailed;
  }
  return EngineOk;
}

int OpenOutput(MemberOutput* output, const char* path) {
  // Checked only: FlushOutput sums the data without a file.
  if (output->mode != OutputToFiles) return 0;
  output->file = RawOpen(path, "wb");
  if (!output->file) {
    // A read-only (or hidden, or system) file of the same name: clear its
    // attributes and try once more.
    OutSetAttributes(path, 0);
    output->file = RawOpen(path, "wb");
  }
  if (!output->file) {
    EngineLogError(output->log, FailureCannotCreate, MsgCannotCreate, path);
    return 1;
  }
  return 0;
}

void CloseOutput(MemberOutput* output, const MemberReport* member) {
  if (output->mode != OutputToFiles) return;
  const char* path = member->name;
  // The DOS date and time count as local time; a time that cannot be taken
  // to UTC is used as it stands, one the system refuses sets no time. An
  // extended timestamp's UTC time, where the member has one, wins: it is
  // right in every zone (file time = seconds * 10^7 + the 100 ns units from
  // 1601 to 1970).
  FileTime local;
  FileTime utc;
  bool haveTime;
  if (member->info->flags & kMemberUtcTime) {
    const uint64_t units = static_cast<uint64_t>(int64_t{member->info->utcTime} * 10000000 + 116444736000000000);
    utc.lowPart = static_cast<uint32_t>(units);
    utc.highPart = static_cast<uint32_t>(units >> 32);
    haveTime = true;
  } else {
    haveTime = OutDosToFileTime(member->local->date, member->local->time, &local);
    if (haveTime && !OutLocalToUtc(&local, &utc)) utc = local;
  }

  if (output->file) RawClose(output->file);
  output->file = nullptr;

  // Reopened before the attributes are applied, so that a read-only member
  // still gets its time.
  intptr_t handle = 0;
  const bool reopened = OutReopen(path, &handle);
  const int32_t attributes = member->info->attributes;
  if (attributes & kAttributesToApply) OutSetAttributes(path, static_cast<uint32_t>(attributes & kAttributesKept));
  if (!reopened) {
    // The data is there, its time is not.
    EngineLogError(output->log, FailureWrite, MsgCannotOpen, path);
    return;
  }
  if (haveTime) OutSetTimes(handle, &utc);
  OutClose(handle);
}

// ---- members -----------------------------------------------------------------------

// Copies a stored member through the window, pumping one message per full
// piece and stopping there when the run is cancelled.
static void copyStored(MemberOutput* output, MemberInput* input, const char* path) {
  ArchiveReader& reader = *input->reader;
  uint8_t* const window = output->window;
  uint32_t held = 0;
  while (!output->diskFull) {
    if (reader.count > 0) {
      uint32_t piece = static_cast<uint32_t>(reader.count);
      if (piece > kStoredPieceSize - held) piece = kStoredPieceSize - held;
      MemCopy(window + held, reader.pointer, piece);
      reader.pointer += piece;
      reader.count -= static_cast<int32_t>(piece);
      held += piece;
    } else {
      // Ask for more only while the member has more: a read past its end
      // would leave the reader one byte beyond it after RestoreInput.
      if (input->compressedLeft <= 0) break;
      const int c = MemberByte(input);
      if (c < 0) break;
      window[held++] = static_cast<uint8_t>(c);
    }
    if (held == kStoredPieceSize) {
      EnginePumpMessage(output->log);
      if (EngineCancelled(output->log)) break;
      FlushOutput(output, path, window, held);
      held = 0;
    }
  }
  if (held) FlushOutput(output, path, window, held);
}

// ---- deflated members ------------------------------------------------------------

// The decoder reads the member through the member byte reader: the reader's
// bytes at hand are its source, and when they run out the member byte
// reader refills them (with the member's limit and decryption applied).
struct MemberSource {
  InflateSource source;  // first: the decoder's source pointer is this record's
  MemberInput* input;
};

static int refillFromMember(InflateSource* source) {
  MemberInput* input = reinterpret_cast<MemberSource*>(source)->input;
  ArchiveReader& reader = *input->reader;
  reader.pointer = source->pointer;
  reader.count = source->count;
  const int c = NextMemberByte(input);
  source->pointer = reader.pointer;
  source->count = reader.count;
  return c;
}

struct MemberSink {
  InflateSink sink;  // first: the decoder's sink pointer is this record's
  MemberOutput* output;
  const MemberInput* input;
  const MemberReport* member;
  uint64_t archiveSize;
  int64_t leftAtStart;  // compressedLeft when the member's data began
};

// The decoder's output goes to FlushOutput. After each block comes what the
// user sees between blocks: Cancel is honoured (the block's output is
// dropped with the member), the progress bar moves and one message is pumped.
static int flushDecoded(InflateSink* sink, const uint8_t* data, uint32_t length, InflateFlushPoint point) {
  const MemberSink* m = reinterpret_cast<const MemberSink*>(sink);
  const EngineLog* log = m->output->log;
  if (point == InflateBlockEnd && EngineCancelled(log)) return 1;
  FlushOutput(m->output, m->member->name, data, length);  // a failed write leaves CRC-only flushes behind it
  if (point == InflateBlockEnd) {
    // Progress in archive bytes: where the member starts, plus what of its
    // data has been taken into the input buffer so far.
    log->observer->showProgress(
        log->observer, m->member->info->offset + static_cast<uint64_t>(m->leftAtStart - m->input->compressedLeft),
        m->archiveSize);
    EnginePumpMessage(log);
  }
  return 0;
}

// Runs the member's decoder (DEFLATE or Deflate64 by the inflater, or LZMA)
// over member input into member output; the decoder's result as an
// EngineResult, with the line for a failure told.
static int decodeMember(MemberOutput* output, MemberInput* input, Inflater* inflater, LzmaDecoder* lzma,
                        const MemberReport* member, uint64_t archiveSize) {
  ArchiveReader& reader = *input->reader;
  inflater->window = output->window;
  MemberSource source = {{reader.pointer, reader.count, refillFromMember}, input};
  MemberSink sink = {{flushDecoded}, output, input, member, archiveSize, input->compressedLeft};
  const LocalRecord& local = *member->local;
  int failed;  // 0, or 1 for damaged data, 2 for no memory
  if (local.method == kMethodLzma) {
    // The central record's size: the local one may be zero with a data
    // descriptor.
    const LzmaResult r =
        LzmaDecodeZip(lzma, &source.source, &sink.sink, member->info->size, (local.flags & kFlagLzmaEndMarker) != 0);
    failed = r == LzmaOk || r == LzmaStopped ? 0 : r == LzmaNoMemory ? 2 : 1;
  } else {
    inflater->deflate64 = local.method == kMethodDeflate64;
    const InflateResult r = Inflate(inflater, &source.source, &sink.sink);
    failed = r == InflateOk || r == InflateStopped ? 0 : r == InflateNoMemory ? 2 : 1;
  }
  reader.pointer = source.source.pointer;
  reader.count = source.source.count;
  // A member cut short by Cancel is not damaged: it is deleted without a
  // line.
  EngineLog* log = output->log;
  if (!failed || EngineCancelled(log)) return EngineOk;
  EngineLogErrorName(log, member->name);
  EngineLogError(log, failed == 2 ? FailureWrite : FailureDamaged, failed == 2 ? MsgNoMemory : MsgBadArchive);
  return failed == 2 ? EngineInflateMemory : EngineDamaged;
}

// The rest of an AES member's data, taken through the input (so decrypted
// and added to the code) without reading past it, then its 10-byte code,
// read as it stands: whether the two agree. The input is left limited.
static bool checkAesCode(MemberInput* input) {
  ArchiveReader& reader = *input->reader;
  for (;;) {
    reader.pointer += reader.count > 0 ? reader.count : 0;
    reader.count = 0;
    if (input->compressedLeft <= 0 || NextMemberByte(input) < 0) break;
  }
  if (input->compressedLeft > 0) return false;  // the file ends inside the data
  // A decoder that asked for more at the data's end left compressedLeft
  // below zero; the code starts right after the data all the same.
  input->compressedLeft = 0;
  RestoreInput(input);
  WinZipAes* aes = input->aes;
  input->aes = nullptr;
  input->compressedLeft = kAesAuthenticationCodeSize;
  LimitInput(input);
  uint8_t code[kAesAuthenticationCodeSize];
  for (uint8_t& c : code) {
    const int b = MemberByte(input);
    if (b < 0) return false;
    c = static_cast<uint8_t>(b);
  }
  return WinZipAesCheckCode(aes, code);
}

int ExtractMember(MemberOutput* output, MemberInput* input, Inflater* inflater, LzmaDecoder* lzma,
                  const MemberReport* member, uint64_t archiveSize) {
  const char* path = member->name;
  EngineLog* log = output->log;
  output->crc = 0;
  if (OpenOutput(output, path) != 0) return EngineWriteFailed;
  LimitInput(input);

  int result = EngineOk;
  switch (member->local->method) {
    case kMethodStored:
      copyStored(output, input, path);
      break;
    case kMethodDeflated:
    case kMethodDeflate64:
    case kMethodLzma:
      result = decodeMember(output, input, inflater, lzma, member, archiveSize);
      break;
    default:
      // The local header names a method the central record did not: the
      // empty file made for it goes, as for any member that did not come
      // out whole.
      EngineLogError(log, FailureSkipped, MsgUnknownMethod, path);
      if (output->file) RawClose(output->file);
      output->file = nullptr;
      if (output->mode == OutputToFiles) OutDelete(path);
      RestoreInput(input);
      return EngineWarning;
  }

  CloseOutput(output, member);
  // A member that did not come out whole (cut short by Cancel, its data
  // damaged or the decoder out of memory, a write that failed) is not left
  // behind looking like a real file.
  const bool cancelled = EngineCancelled(log);
  const bool toFiles = output->mode == OutputToFiles;
  if (toFiles && (cancelled || result > EngineWarning || output->diskFull)) OutDelete(path);
  if (output->diskFull) {
    EngineLogErrorName(log, path);
    EngineLogError(log, FailureWrite, MsgWriteError, path);
    result = EngineWriteFailed;
  }
  // Such a member has no CRC to be judged by.
  if (result > EngineWarning || cancelled) {
    RestoreInput(input);
    return result;
  }

  // An AES member: the code covers all of its encrypted data, also what a
  // decoder left unread; it is checked before the file counts. AE-2 stores
  // no CRC, the code stands in for it.
  const MemberInfo* info = member->info;
  if (info->aesStrength) {
    if (!checkAesCode(input)) {
      EngineLogErrorName(log, path);
      EngineLogError(log, FailureDamaged, MsgBadArchive);
      if (toFiles) OutDelete(path);
      RestoreInput(input);
      return EngineDamaged;
    }
    if (info->aesVendor == kAesVendorAe2) output->crc = member->local->crc;
  }

  if (output->crc != member->local->crc) {
    if (member->info->flags & kMemberEncrypted) {
      EngineLogError(log, FailurePassword, MsgCrcEncrypted, path);
    } else {
      EngineLogError(log, FailureCrc, MsgCrcFailed, path);
    }
    if (toFiles) OutDelete(path);
    result = EngineDamaged;
  }
  RestoreInput(input);
  return result;
}

// ---- the password ------------------------------------------------------------------
// A member's data starts with a 12-byte encryption header whose last byte,
// decrypted, checks the password (APPNOTE 6.1.6). The password comes from
// the observer, which asks for it once per run and keeps it. A password
// typed on one code page may have been stored on another, so each one is
// tried as typed, converted to the OEM code page and converted from it.

// The byte the decrypted header must end with (APPNOTE 6.1.6): the high byte
// of the CRC, or of the DOS time when the CRC was not known before the data
// was written (data descriptor).
static uint8_t checkByte(const MemberReport* member) {
  if (member->info->flags & kMemberDataDescriptor) return static_cast<uint8_t>(member->local->time >> 8);
  return static_cast<uint8_t>(member->local->crc >> 24);
}

int TestPassword(Cipher* cipher, const MemberReport* member, const uint8_t* header, const char* password) {
  CipherInit(cipher, password);
  uint8_t last = 0;
  for (int i = 0; i < kEncryptionHeaderSize; i++) {
    last = static_cast<uint8_t>(header[i] ^ CipherStreamByte(cipher));
    CipherUpdate(cipher, last);
  }
  if (last != checkByte(member)) return -1;

  return 0;
}

int TryPasswordForms(Cipher* cipher, const MemberReport* member, const uint8_t* header, const char* password) {
  if (TestPassword(cipher, member, header, password) == 0) return 0;

  const size_t size = StrLength(password) + 1;
  char* copy = static_cast<char*>(MemAlloc(size));
  if (!copy) return -1;
  AnsiTextToOem(password, copy);
  int result = TestPassword(cipher, member, header, copy);
  if (result != 0) {
    OemTextToAnsi(password, copy);
    result = TestPassword(cipher, member, header, copy);
  }
  WipeSecret(copy, size);
  MemFree(copy);
  return result;
}

// An AES member's password: the typed text as UTF-8 (what 7-Zip and WinZip
// derive the keys from, winzipaes.h), checked by the 2-byte verifier. The
// cipher then stands ready for the data.
static int testAesPassword(WinZipAes* aes, const MemberReport* member, const uint8_t* header, const char* password) {
  char utf8[4 * 128];
  const int strength = member->info->aesStrength;
  bool fits = AnsiToUtf8(password, utf8, sizeof utf8) &&
              WinZipAesSetup(aes, reinterpret_cast<const uint8_t*>(utf8), StrLength(utf8), header, strength,
                             header + WinZipAesSaltSize(strength));
  WipeSecret(utf8, sizeof utf8);
  return fits ? 0 : -1;
}

int PreparePassword(Cipher* cipher, WinZipAes* aes, MemberInput* input, const MemberReport* member, EngineLog* log) {
  // The header is read with the member's decryption off: its bytes are
  // decrypted only on a copy, once per password tried. An AES member's
  // header is its salt and verifier, and its data must leave room for the
  // code after them.
  input->cipher = nullptr;
  input->aes = nullptr;
  const int strength = member->info->aesStrength;
  const int32_t headerSize =
      strength ? WinZipAesSaltSize(strength) + kAesPasswordVerifierSize : int32_t{kEncryptionHeaderSize};
  uint8_t header[kEncryptionHeaderSize + 8];
  int got = 0;
  LimitInput(input);
  for (; got < headerSize; got++) {
    const int c = MemberByte(input);
    if (c < 0) break;
    header[got] = static_cast<uint8_t>(c);
  }
  RestoreInput(input);
  // Data shorter than its own encryption header: no password can fit.
  if (got < headerSize) return EngineDamaged;
  if (strength) {
    if (input->compressedLeft < kAesAuthenticationCodeSize) return EngineDamaged;
    input->compressedLeft -= kAesAuthenticationCodeSize;
  }

  // After no password, or an empty one, that did not fit, the empty one is
  // tried without asking again.
  const char* password = "";
  if (!cipher->noMoreAsking) {
    const EngineObserver* observer = log->observer;
    const char* given = observer->askPassword(observer, member->name);
    if (given) password = given;
  }
  const int fits =
      strength ? testAesPassword(aes, member, header, password) : TryPasswordForms(cipher, member, header, password);
  if (fits == 0) {
    if (strength) input->aes = aes;
    return EngineOk;
  }
  // An empty password that does not fit ends the asking for this run.
  if (!password[0]) cipher->noMoreAsking = 1;
  return EngineWarning;
}
