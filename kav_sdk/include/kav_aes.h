#ifndef KAV_AES_H
#define KAV_AES_H

#include <cstdint>

namespace kav {

// AES-128 (16-byte key, 10 rounds) over one module-wide state: the expanded
// key of the last call that gave a key, and the chaining value of the last
// CBC call. A CBC call with a null key keeps the last key; with a null
// initialisation vector it continues the chain where the previous call left
// it (the module keeps its own copy of the last ciphertext block, so the
// caller's buffers need not stay). The state is shared by the whole process:
// callers on several threads serialise every call, and every multi-call
// chain, with one lock. Nothing is checked and nothing is reported.

// One 16-byte block; both expand the given key into the module state and
// leave the chaining value alone. Input and output may be the same bytes.
void Aes128EcbEncrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);
void Aes128EcbDecrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);

// Cipher-block chaining over length bytes; exactly length bytes are read
// from input and written to output, which may be the same buffer. The input
// is not changed (unless it is the output). A last block shorter than 16
// bytes is XORed with the encipherment of the chaining value (residual block
// termination), so the ciphertext is as long as the plaintext and decrypts
// back; the chain does not move on over it.
void Aes128CbcEncryptBuffer(uint8_t* output, const uint8_t* input, uint32_t length, const uint8_t* key,
                            const uint8_t* iv);
void Aes128CbcDecryptBuffer(uint8_t* output, const uint8_t* input, uint32_t length, const uint8_t* key,
                            const uint8_t* iv);

} // namespace kav

#endif
