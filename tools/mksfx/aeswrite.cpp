// mksfx's AE-x writer over libcrypto (see aeswrite.h).
#include "aeswrite.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include "zip/zipformat.h"

enum : uint32_t {
  kKeyBytes = 32,          // AES-256
  kSaltBytes = 16,         // half the key
  kIterations = 1000,      // the AE-x description's PBKDF2 count
  kKeystreamBlocks = 256,  // counter blocks encrypted at a time
};

// Shared by AesStart, AesEncrypt and AesFinish; used equal to the buffer's size means no keystream
// is left, so the next AesEncrypt byte triggers a Refill.
struct AesWriterState {
  EVP_CIPHER_CTX* cipher = nullptr;  // AES-256 in ECB mode over the counter blocks
  EVP_MAC_CTX* mac = nullptr;        // HMAC-SHA1 over the encrypted data
  uint64_t counter = 0;              // the next counter block's number
  uint8_t keystream[16 * kKeystreamBlocks];
  size_t used = sizeof keystream;  // keystream bytes already taken
};

bool AesStart(AesWriter* writer, const std::string& passwordUtf8, uint8_t* header) {
  if (!writer->state) writer->state = new AesWriterState;
  AesWriterState& s = *writer->state;
  // Laid out as the 32-byte AES key, then the 32-byte HMAC key, then the verifier bytes.
  uint8_t derived[2 * kKeyBytes + kAesPasswordVerifierSize];
  // The salt is written straight into the header's first 16 bytes, so the header carries exactly
  // the salt the keys are derived from.
  if (RAND_bytes(header, kSaltBytes) != 1) return false;
  if (PKCS5_PBKDF2_HMAC_SHA1(passwordUtf8.data(), static_cast<int>(passwordUtf8.size()), header, kSaltBytes,
                             kIterations, sizeof derived, derived) != 1)
    return false;
  memcpy(header + kSaltBytes, derived + 2 * kKeyBytes, kAesPasswordVerifierSize);
  if (!s.cipher) s.cipher = EVP_CIPHER_CTX_new();
  if (!s.mac) {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac) s.mac = EVP_MAC_CTX_new(hmac);
    EVP_MAC_free(hmac);
  }
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // Short-circuits, so nothing is initialised when either context could not be made; derived is
  // wiped below whatever the outcome.
  const bool ok =
      s.cipher && s.mac && EVP_EncryptInit_ex(s.cipher, EVP_aes_256_ecb(), nullptr, derived, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(s.cipher, 0) == 1 && EVP_MAC_init(s.mac, derived + kKeyBytes, kKeyBytes, params) == 1;
  OPENSSL_cleanse(derived, sizeof derived);
  // Counting starts at 1, and used is reset so that a restarted writer never reuses keystream left
  // from the previous member.
  s.counter = 1;
  s.used = sizeof s.keystream;
  return ok;
}

// The next kKeystreamBlocks counter blocks (the counter little-endian in
// the block's first bytes), encrypted.
static void Refill(AesWriterState* s) {
  uint8_t blocks[sizeof s->keystream];
  memset(blocks, 0, sizeof blocks);
  for (uint32_t i = 0; i < kKeystreamBlocks; i++) {
    const uint64_t n = s->counter++;
    // Only the first 8 bytes of each 16-byte block hold the counter; the rest stay zero, e.g.
    // counter 258 gives 02 01 00 00 ....
    for (int b = 0; b < 8; b++) blocks[16 * i + b] = static_cast<uint8_t>(n >> (8 * b));
  }
  int written = 0;
  // ECB with padding off turns the 4096 counter bytes into 4096 keystream bytes.
  EVP_EncryptUpdate(s->cipher, s->keystream, &written, blocks, sizeof blocks);
  s->used = 0;
}

void AesEncrypt(AesWriter* writer, uint8_t* data, size_t length) {
  AesWriterState& s = *writer->state;
  for (size_t i = 0; i < length; i++) {
    // Refills lazily, e.g. a 5000-byte call uses all 4096 bytes, refills, then uses 904.
    if (s.used == sizeof s.keystream) Refill(&s);
    data[i] ^= s.keystream[s.used++];
  }
  // The MAC covers the ciphertext, because data was XORed in place just above.
  EVP_MAC_update(s.mac, data, length);
}

void AesFinish(AesWriter* writer, uint8_t* code) {
  AesWriterState& s = *writer->state;
  uint8_t full[20];
  size_t length = 0;
  EVP_MAC_final(s.mac, full, &length, sizeof full);
  // Keeps only the first kAesAuthenticationCodeSize bytes of the 20-byte HMAC-SHA1.
  memcpy(code, full, kAesAuthenticationCodeSize);
  OPENSSL_cleanse(s.keystream, sizeof s.keystream);
}

void AesRelease(AesWriter* writer) {
  if (!writer->state) return;
  EVP_CIPHER_CTX_free(writer->state->cipher);
  EVP_MAC_CTX_free(writer->state->mac);
  OPENSSL_cleanse(writer->state, sizeof *writer->state);
  delete writer->state;
  writer->state = nullptr;
}
