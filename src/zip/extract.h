// Member input and member output: the member byte reader over the archive
// reader's input buffer, the password step of an encrypted member, the
// output window with its running CRC-32, the output file, and the CRC check
// (APPNOTE 4.4.7) that decides whether an extracted file stays.
#pragma once

#include <stdint.h>

#include "fs/prims.h"
#include "zip/inflate.h"
#include "zip/lzma.h"
#include "zip/member.h"
#include "zip/reader.h"

struct Cipher;
struct EngineLog;
struct WinZipAes;

enum {
  // Stored data is written in pieces of this size, one message pumped for
  // each; deflated data as the decoder hands it over, a window at a time.
  kStoredPieceSize = 32768,
};

// Where extracted members go. The module always writes files. A host tool
// that reads a self-extracting file without writing anything chooses one of
// the other modes: no folder is made and no output file is opened, set or
// deleted; every member is still reported, named and (for encrypted
// members) given its password.
enum OutputMode {
  OutputToFiles = 0,  // the module: folders and files below the current folder
  OutputChecked = 1,  // member data decoded and its CRC-32 checked, then dropped
  OutputListed = 2,   // members reported only; their data is not read
};

// The member's compressed data as a view of the archive reader's input
// buffer: LimitInput hides the bytes of the buffer that lie beyond the
// member's data, so that the stored copy and the decoder see the member's
// end as the end of the input; RestoreInput shows them again.
// The most member bytes the input counts: a member's size beyond it runs
// past any archive.
constexpr int64_t kMaxMemberInput = 0x7FFFFFFFFFFFFFFF;

struct MemberInput {
  ArchiveReader* reader;
  Cipher* cipher;          // decrypts each new block; null for data as it stands
  WinZipAes* aes;          // or this one, for an AES member (which adds each block to its code)
  int64_t compressedLeft;  // member bytes not yet taken into the input buffer
  int32_t leftoverCount;   // bytes beyond the member hidden by LimitInput
  uint8_t* leftoverPointer;
};

void LimitInput(MemberInput* input);
// Decrypts what the reader holds of the member's data, for a reader placed
// at its start: after the password step, here or in a worker that reads the
// data again with its own reader (zip/workers.h).
void StartMemberData(MemberInput* input);
void RestoreInput(MemberInput* input);
int NextMemberByte(MemberInput* input);  // the slow path of MemberByte(); -1 at the member's end

// The next byte of the member's compressed data, or -1 at its end: the fast
// path inline, the buffer refill in NextMemberByte.
inline int MemberByte(MemberInput* input) {
  ArchiveReader* reader = input->reader;
  if (--reader->count >= 0) return *reader->pointer++;
  return NextMemberByte(input);
}

struct MemberOutput {
  int mode;                            // OutputMode
  uint8_t window[kInflateWindowSize];  // every output byte passes here; the DEFLATE history
  uint32_t crc;                        // CRC-32 of the member's output so far
  RawFile* file;
  bool diskFull;  // after a short write: nothing more can be written
  EngineLog* log;
};

int FlushOutput(MemberOutput* output, const char* path, const uint8_t* data, uint32_t length);
int OpenOutput(MemberOutput* output, const char* path);
void CloseOutput(MemberOutput* output, const MemberReport* member);

// The password step of an encrypted member whose data the input stands at:
// reads the 12-byte header and tries the password the observer gives
// (which asks for it once per run, as it decides). EngineOk when it fits
// (the keys then stand ready for the data, which StartMemberData begins to
// decrypt), EngineWarning when not, EngineDamaged for data shorter than the
// header.
// An AES member (member->info->aesStrength set): the salt and verifier are
// read instead, the password taken as UTF-8 and checked by the verifier,
// and the input's compressedLeft no longer counts the 10-byte code at the
// end; aes then stands ready.
int PreparePassword(Cipher* cipher, WinZipAes* aes, MemberInput* input, const MemberReport* member, EngineLog* log);
// 0 when the password fits the 12-byte encryption header (the keys then
// stand where the data begins), -1 when not.
int TestPassword(Cipher* cipher, const MemberReport* member, const uint8_t* header, const char* password);
// The password as typed, in the OEM code page, from it: 0 when one form
// fits, -1 when none does.
int TryPasswordForms(Cipher* cipher, const MemberReport* member, const uint8_t* header, const char* password);
// Extracts the member whose data the input stands at to the output path in
// member->name: the stored copy or the decoder, then the CRC verdict.
// archiveSize scales the progress bar. Returns an EngineResult.
int ExtractMember(MemberOutput* output, MemberInput* input, Inflater* inflater, LzmaDecoder* lzma,
                  const MemberReport* member, uint64_t archiveSize);
