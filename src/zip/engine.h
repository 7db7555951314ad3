// The ZIP engine's front end: the engine's one state record, the block reader
// through which every archive byte is read, the backward search for the end
// of central directory record (APPNOTE 4.3.16) and the correction of archive
// offsets for the bytes in front of the archive (the module itself).
#pragma once

#include <stdint.h>

#include "fs/prims.h"
#include "zip/inflate.h"
#include "zip/zipformat.h"

// Results of the engine's steps. A step that combines results keeps the
// highest value; the run's final value is kept in gEngine.lastResult.
enum EngineResult : int32_t {
  EngineOk = 0,
  EngineWarning = 1,         // work went on: comment not skipped, name cut, ...
  EngineDamaged = 2,         // part of the archive damaged, work went on
  EngineSevere = 3,          // a directory or header not where it should be
  EngineNoMemory = 4,        // buffers at start
  EnginePasswordMemory = 5,  // password buffer
  EngineInflateMemory = 6,   // while inflating a member
  EngineCannotOpen = 9,      // archive cannot be opened or holds no end record
  EnginePathMemory = 10,     // while building a path
  EngineNoMember = 11,
  EngineWriteFailed = 50,  // an output file cannot be created or written
  EngineShortData = 51,    // the archive data ended where more was needed
  EngineIsFolder = 76,     // the archive path names a folder
  EngineFolderMade = 77,   // path building only
  EngineNoDrive = 78,      // path building only: volume label without a drive
  EngineSkipped = 81,      // some members were not extractable
  EngineAllWrongPassword = 82,
  EngineBadRequest = 99,  // invalid path-building request
};

// Raises *result to value when value is higher: the run keeps the worst.
inline void RaiseResult(int* result, int value) {
  if (value > *result) *result = value;
}

enum {
  kInputBlock = 8192,                  // archive read unit, at multiples of itself
  kCarrySize = 3,                      // bytes of the following block kept after the input block
  kInputBufferSize = kInputBlock + 4,  // block, carry area, one spare byte
  kWorkBufferSize = 65537,             // reserved with the input buffer
  kEndSearchLength = 66000,            // tail of the file searched for the end record
  kMemberNameBuffer = 260,             // current member's name: 259 characters and a zero
};

// The block reader. The input buffer holds the block of the file that starts
// at blockStart; pointer and count describe what is left of it to deliver.
// (pointer - buffer start) + count is the number of bytes the block held.
struct ArchiveReader {
  const char* path;
  RawFile* handle;     // null when no archive is open
  uint32_t size;       // low 32 bits of the size from the directory listing
  int32_t blockStart;  // multiple of kInputBlock
  uint8_t* pointer;
  int32_t count;  // may go negative in the member byte reader: treated as empty
};

struct EngineState;
// Obtains a password: 0 a non-empty password is in the buffer, -2 it is
// empty, 5 none could be obtained.
typedef int (*PasswordHook)(EngineState* state, int* counter, char* password, char* name, const char* archivePath,
                            int size);

enum {
  kMemberTableSize = 64,                   // central records held per batch
  kOutputWindowSize = kInflateWindowSize,  // output window and DEFLATE history
  // The remembered password: as long as the password the user can type
  // (RunState::password, 127 characters) so that none is silently cut.
  kPasswordBufferSize = 128,
};

enum MemberFlag : uint8_t {
  kMemberEncrypted = 0x01,       // central flag bit 0
  kMemberDataDescriptor = 0x02,  // central flag bit 3
  kMemberVolumeLabel = 0x20,     // external attribute bit 3 on a FAT, HPFS or NTFS host
};

struct MemberInfo {
  uint32_t offset;          // local header offset as recorded (without prefixLength)
  uint32_t compressedSize;  // from the central record
  uint32_t crc;             // from the central record
  int32_t host;             // host system, at most 18
  int32_t attributes;       // (external attributes | 0x20) & 0xFF
  uint8_t flags;            // MemberFlag bits
};

struct EngineState {
  ArchiveReader reader;
  uint8_t* input;  // kInputBufferSize bytes
  uint8_t* carry;  // input + kInputBlock
  uint8_t* work;   // kWorkBufferSize bytes

  uint8_t localSignature[kSignatureSize];
  uint8_t centralSignature[kSignatureSize];
  uint8_t endSignature[kSignatureSize];

  EndRecord end;
  int32_t endOffset;          // file offset where the end signature was found
  int32_t expectedEndOffset;  // central directory offset + size, as recorded
  int32_t prefixLength;       // added to every recorded offset; see processArchive
  int32_t lastResult;         // the final result of the last run

  char name[kMemberNameBuffer];  // member name, then its output path
  uint8_t* extraField;           // heap copy of the extra field read last, or null

  // ---- central directory walk ---------------------------------------------
  CentralRecord central;
  LocalRecord local;
  MemberInfo members[kMemberTableSize];
  MemberInfo* member;   // the entry in work
  int32_t memberIndex;  // batch * 64 + position, -1 before the first
  int32_t skippedCount;
  int32_t wrongPasswordCount;
  int32_t savedPrefixLength;

  // ---- output names and folders -------------------------------------------
  char* virtualPath;
  char* realPath;
  char* virtualEnd;
  char* realEnd;
  int32_t folderCreated;
  int32_t rooted;
  int32_t nameLength;
  int32_t driveNumber;

  // ---- extraction -----------------------------------------------------------
  uint8_t window[kOutputWindowSize];  // OutputWindow: every output byte passes here
  uint32_t crc;                       // CRC-32 of the member's output so far
  RawFile* output;
  int32_t diskFull;        // 2 after a short write
  int32_t compressedLeft;  // member bytes not yet taken into the input buffer
  int32_t leftoverCount;   // bytes beyond the member hidden by limitInput
  uint8_t* leftoverPointer;

  // ---- DEFLATE decoder --------------------------------------------------------
  Inflater inflater;  // its window is the output window

  // ---- traditional decryption ----------------------------------------------
  uint32_t keys[3];
  char* passwordBuffer;  // heap, kPasswordBufferSize bytes, the password remembered in this run, or null
  int32_t noMoreAsking;
  PasswordHook passwordHook;
};

extern EngineState gEngine;

// Extracts the archive appended to the file at archivePath into the current
// folder. What the user sees is the log; the result stays in gEngine.
void runEngine(const char* archivePath);

// The steps of a run, in the order runEngine uses them. Each returns an
// EngineResult.
int processArchive();
int locateEndRecord(uint32_t searchLength);
int skipComment();

// Recorded offsets are unsigned 32-bit; the engine works with signed 32-bit
// file offsets in which a negative value means "in front of the file". The
// sum wraps like the 32-bit arithmetic it stands for.
inline int32_t CorrectedOffset(uint32_t recorded, int32_t prefix) {
  return static_cast<int32_t>(recorded + static_cast<uint32_t>(prefix));
}

// Reader operations on the open archive.
int seekArchive(int32_t offset);  // 0, 3 (negative offset) or 51 (nothing there)
// seekArchive relative to the current position; up to the end of the file
// (51 past it).
int skipArchive(int32_t count);
// Copies up to count bytes; returns the number delivered (0 on failure).
uint32_t readArchive(void* dest, uint32_t count);

// ---- central directory walk (walk.cpp) -------------------------------------
int walkCentralDirectory();
int readCentralRecord();
int acceptMember();
int readLocalRecord();
int readVariableField(uint32_t length, int kind);

// ---- output names (names.cpp) ------------------------------------------------
int mapOutputName(int newName);  // newName: 0 the member's own name, 1 a name from the rename dialog
// Requests of the path builder: init (text: the root prefix or null), addFolder
// and addName (text: the component), finish (text: the name buffer, which
// receives the real path). Unknown requests give EngineBadRequest.
enum BuildPathRequest { kPathInit = 0, kPathAddFolder = 1, kPathAddName = 2, kPathFinish = 3 };
int buildPath(int request, char* text);
void releasePathBuffers();
bool isValidName(const char* path);  // false only for a name the system rejects
bool pathExists(const char* path);   // a file or a folder of that name
// True when a member's own name could lead out of the current folder: a ".."
// component (with '/' or '\' as separators), a root at its start, a ':', or
// a component Windows opens as a device (CON, NUL, COM1, "lpt1.txt", ...).
bool isUnsafeMemberName(const char* name);
// The replace step of the walk: checks and maps the name in the name buffer
// and settles an existing output path with the replace question. Raises
// *result; returns what the walk does next.
enum { kStepExtract = 0, kStepNextMember = 1, kStepStop = 2 };
int settleOutputPath(int* result);

// ---- extraction (extract.cpp) --------------------------------------------------
int extractMember();
int nextMemberByte();  // the slow path of memberByte(); -1 at the member's end
void limitInput();
void restoreInput();
int flushOutput(const uint8_t* data, uint32_t length);
int openOutput();
void closeOutput();
// Decrypts count bytes of member data in place (APPNOTE 6.1.6), stepping the
// keys with each plaintext byte.
void decryptInput(uint8_t* data, int32_t count);
const uint32_t* crcTable();  // the constant CRC-32 table (reflected 0xEDB88320)
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length);

// The next byte of the member's compressed data, or -1 at its end: the fast
// path inline, the buffer refill in nextMemberByte.
inline int memberByte() {
  if (--gEngine.reader.count >= 0) return *gEngine.reader.pointer++;
  return nextMemberByte();
}

// ---- traditional decryption (crypt.cpp) ------------------------------------
int preparePassword();
// Wipes and frees the remembered password.
void forgetPassword();
void initKeys(const char* password);
void updateKeys(uint8_t plain);
uint8_t decryptByte();
// 0 when the password fits the 12-byte encryption header (the member's data
// in the input buffer is then decrypted), -1 when not.
int testPassword(const uint8_t* header, const char* password);
// The remembered password as typed, in the OEM code page, from it: 0 when
// one form fits, -1 when none does.
int tryPasswordForms(const uint8_t* header);
int defaultPasswordHook(EngineState* state, int* counter, char* password, char* name, const char* archivePath,
                        int size);
