#ifndef DESCRYPT_H
#define DESCRYPT_H

#include <cstddef>
#include <memory>

// Single DES in ECB mode (FIPS 46-3) over byte strings, with the result
// written as upper-case hexadecimal text. Blocks are padded with zero bytes,
// which decryption gives back. Failures throw DesCryptException.
class DesCrypt
{
public:
    // The byte that fills a key beyond its text; fixed, since stored data
    // depends on it.
    static constexpr unsigned char kKeyPadding = 0x20;

    DesCrypt();

    // Builds a key from a text: the padding byte, overlaid with the first
    // eight bytes of the text; when no byte then has odd parity, the top bit
    // of the first byte is cleared.
    static void MakeKey(const char *keyText, unsigned char key[8]);
    static bool HasOddParityByte(const unsigned char key[8]);
    // Computes the round keys; parity is not checked.
    bool SetKey(const unsigned char key[8]);

    // 16 hexadecimal digits per 8-byte block and a closing zero byte;
    // `textLength` counts the zero byte.
    void EncryptToString(const unsigned char *data, size_t length, std::unique_ptr<char[]> *text,
                         size_t *textLength);
    // The text ends at its first zero byte; gives length / 2 bytes.
    void DecryptFromString(const char *text, std::unique_ptr<unsigned char[]> *bytes,
                           size_t *length);
    // Raw cipher blocks to a new binary file.
    void EncryptToFile(const unsigned char *data, size_t length, const char *path);
    // Decrypts the whole blocks of a binary file; a trailing partial block is
    // dropped.
    void DecryptFromFile(const char *path, std::unique_ptr<unsigned char[]> *bytes, size_t *length);

    // Two upper-case digits, high first; advances the cursor.
    static void ByteToHex(unsigned char byte, char *&cursor);
    static unsigned char HexToNibble(char digit);
    // Output bit i (most significant first) is input bit table[i] (1-based).
    static void Permute(const unsigned char *table, int count, const unsigned char *input,
                        unsigned char *output);
    // One block through the 16 rounds with the round keys in the given order.
    static void ProcessBlock(const unsigned char subkeys[16][6], const unsigned char input[8],
                             unsigned char output[8]);

private:
    void ReversedSubkeys(unsigned char reversed[16][6]) const;

    unsigned char m_subkeys[16][6];
    bool m_ignoreParity = true;
    bool m_keySet = false;
};

#endif
