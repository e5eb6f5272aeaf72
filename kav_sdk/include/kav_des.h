#ifndef KAV_DES_H
#define KAV_DES_H

#include <cstdint>

namespace kav {

// Single DES over 8-byte blocks. A key is 8 bytes whose low bits (the parity
// bits) are ignored; parity is not verified and weak keys are not refused.
// Blocks are read and written in the byte order of the standard's bit
// numbering. Nothing is checked: keys and blocks must be valid 8-byte areas.
// The context owns no memory and may live on the stack.
class DesContext {
public:
    // Always 0.
    int SetKey(const unsigned char key[8]);
    // Input and output may be the same bytes.
    void EncryptBlock(const unsigned char input[8], unsigned char output[8]) const;
    void DecryptBlock(const unsigned char input[8], unsigned char output[8]) const;

private:
    uint32_t m_encryptKeys[32] = {};
    uint32_t m_decryptKeys[32] = {};
};

// Triple DES, encrypt-decrypt-encrypt, with two or three keys. One block
// operation runs all 48 rounds between one initial and one final permutation.
class TripleDesContext {
public:
    // Encryption E(K1) D(K2) E(K1); decryption D(K1) E(K2) D(K1). Always 0.
    int SetKey2(const unsigned char key1[8], const unsigned char key2[8]);
    // Encryption E(K1) D(K2) E(K3); decryption D(K3) E(K2) D(K1). Always 0.
    int SetKey3(const unsigned char key1[8], const unsigned char key2[8], const unsigned char key3[8]);
    // Input and output may be the same bytes.
    void EncryptBlock(const unsigned char input[8], unsigned char output[8]) const;
    void DecryptBlock(const unsigned char input[8], unsigned char output[8]) const;

private:
    uint32_t m_encryptKeys[96] = {};
    uint32_t m_decryptKeys[96] = {};
};

} // namespace kav

#endif
