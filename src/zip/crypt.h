// Traditional PKWARE encryption (APPNOTE 6.1): the cipher, and the password
// step of an encrypted member.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct EngineLog;
struct MemberInput;
struct MemberReport;

enum {
  kEncryptionHeaderSize = 12,  // APPNOTE 6.1.6
};

// The three keys (APPNOTE 6.1.5). The password itself stays with whoever
// asked for it (EngineObserver::askPassword).
struct Cipher {
  uint32_t keys[3];
  int32_t noMoreAsking;  // no password, or an empty one, did not fit: no more questions
};

void CipherInit(Cipher* cipher, const char* password);
void CipherUpdate(Cipher* cipher, uint8_t plain);
uint8_t CipherStreamByte(const Cipher* cipher);
// Decrypts count bytes in place (APPNOTE 6.1.6), stepping the keys with
// each plaintext byte.
void CipherDecrypt(Cipher* cipher, uint8_t* data, int32_t count);
// Encrypts count bytes in place, stepping the keys with each plaintext byte.
void CipherEncrypt(Cipher* cipher, uint8_t* data, size_t count);

// The password step of an encrypted member whose data the input stands at:
// reads the 12-byte header and tries the password the observer gives
// (which asks for it once per run, as it decides). EngineOk when it fits
// (the data at hand is then decrypted and the keys stand ready for the
// rest), EngineWarning when not, EngineDamaged for data shorter than the
// header.
int PreparePassword(Cipher* cipher, MemberInput* input, const MemberReport* member, EngineLog* log);
// 0 when the password fits the 12-byte encryption header (the member's data
// in the input buffer is then decrypted), -1 when not.
int TestPassword(Cipher* cipher, MemberInput* input, const MemberReport* member, const uint8_t* header,
                 const char* password);
// The password as typed, in the OEM code page, from it: 0 when one form
// fits, -1 when none does.
int TryPasswordForms(Cipher* cipher, MemberInput* input, const MemberReport* member, const uint8_t* header,
                     const char* password);
// Wipes the keys, which decrypt as well as the password they came from.
void ForgetPassword(Cipher* cipher);
