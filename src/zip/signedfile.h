// A signed self-extracting file: Authenticode signing (osslsigncode, signtool)
// appends the PE certificate table behind everything in the file, the
// archive included, and may pad the file to a multiple of 8 bytes first.
// The archive then ends where the table begins, not at the end of the file:
// its end record can lie further from the end than any search reaches, as
// behind a long certificate chain.
#pragma once

#include <stdint.h>

enum { kSignedHeadSize = 1024 };  // the start of the file read for the PE headers

// The file offset at which the certificate table begins, taken from the
// security entry (index 4) of the PE optional header's data directories,
// whose address is a file offset, not an RVA; 0 when the file's first bytes
// (head, length of them) hold no PE headers or no such table inside a file
// of fileSize bytes.
uint64_t SignatureStart(const uint8_t* head, uint32_t length, uint64_t fileSize);
