#include "configurator/des/DesCrypt.h"

#include "configurator/des/DesCryptException.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const unsigned char kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

const unsigned char kFinalPermutation[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};

const unsigned char kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const unsigned char kPermutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                         26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                         3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

const unsigned char kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                            10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                            63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                            14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const unsigned char kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const unsigned char kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

const int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const char kHexDigits[] = "0123456789ABCDEF";

int bitAt(const unsigned char *bytes, int index)
{
    return (bytes[index / 8] >> (7 - index % 8)) & 1;
}

void setBit(unsigned char *bytes, int index, int value)
{
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (index % 8));
    if (value)
        bytes[index / 8] |= mask;
    else
        bytes[index / 8] &= static_cast<unsigned char>(~mask);
}

bool oddParity(unsigned char byte)
{
    int bits = 0;
    for (; byte; byte = static_cast<unsigned char>(byte & (byte - 1)))
        ++bits;
    return bits % 2 == 1;
}

// Rotates the low 28 bits left.
uint32_t rotate28(uint32_t half, int count)
{
    return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFFu;
}

// f(R, K): expansion, key mixing, S-boxes, permutation P.
void roundFunction(const unsigned char right[4], const unsigned char subkey[6],
                   unsigned char result[4])
{
    unsigned char expanded[6];
    DesCrypt::Permute(kExpansion, 48, right, expanded);
    for (int i = 0; i < 6; ++i)
        expanded[i] ^= subkey[i];
    unsigned char substituted[4] = {0, 0, 0, 0};
    for (int box = 0; box < 8; ++box) {
        int six = 0;
        for (int b = 0; b < 6; ++b)
            six = (six << 1) | bitAt(expanded, box * 6 + b);
        const int row = ((six & 0x20) >> 4) | (six & 0x01);
        const int column = (six >> 1) & 0x0F;
        const int four = kSBoxes[box][row * 16 + column];
        for (int b = 0; b < 4; ++b)
            setBit(substituted, box * 4 + b, (four >> (3 - b)) & 1);
    }
    DesCrypt::Permute(kPermutationP, 32, substituted, result);
}

} // namespace

DesCrypt::DesCrypt()
{
    std::memset(m_subkeys, 0, sizeof m_subkeys);
}

void DesCrypt::MakeKey(const char *keyText, unsigned char key[8])
{
    std::memset(key, kKeyPadding, 8);
    const size_t length = keyText ? std::strlen(keyText) : 0;
    if (length > 0)
        std::memcpy(key, keyText, length < 8 ? length : 8);
    if (!HasOddParityByte(key) && (key[0] & 0x80))
        key[0] &= 0x7F;
}

bool DesCrypt::HasOddParityByte(const unsigned char key[8])
{
    for (int i = 0; i < 8; ++i) {
        if (oddParity(key[i]))
            return true;
    }
    return false;
}

bool DesCrypt::SetKey(const unsigned char key[8])
{
    if (!m_ignoreParity) {
        for (int i = 0; i < 8; ++i) {
            if (!oddParity(key[i]))
                return false;
        }
    }
    unsigned char chosen[7];
    Permute(kPermutedChoice1, 56, key, chosen);
    uint32_t c = 0;
    uint32_t d = 0;
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | static_cast<uint32_t>(bitAt(chosen, i));
        d = (d << 1) | static_cast<uint32_t>(bitAt(chosen, 28 + i));
    }
    for (int round = 0; round < 16; ++round) {
        c = rotate28(c, kShifts[round]);
        d = rotate28(d, kShifts[round]);
        unsigned char joined[7] = {0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 28; ++i) {
            setBit(joined, i, (c >> (27 - i)) & 1);
            setBit(joined, 28 + i, (d >> (27 - i)) & 1);
        }
        Permute(kPermutedChoice2, 48, joined, m_subkeys[round]);
    }
    m_keySet = true;
    return true;
}

void DesCrypt::Permute(const unsigned char *table, int count, const unsigned char *input,
                       unsigned char *output)
{
    std::memset(output, 0, static_cast<size_t>((count + 7) / 8));
    for (int i = 0; i < count; ++i)
        setBit(output, i, bitAt(input, table[i] - 1));
}

void DesCrypt::ProcessBlock(const unsigned char subkeys[16][6], const unsigned char input[8],
                            unsigned char output[8])
{
    unsigned char block[8];
    Permute(kInitialPermutation, 64, input, block);
    unsigned char left[4];
    unsigned char right[4];
    std::memcpy(left, block, 4);
    std::memcpy(right, block + 4, 4);
    for (int round = 0; round < 16; ++round) {
        unsigned char mixed[4];
        roundFunction(right, subkeys[round], mixed);
        for (int i = 0; i < 4; ++i)
            mixed[i] ^= left[i];
        std::memcpy(left, right, 4);
        std::memcpy(right, mixed, 4);
    }
    // The halves are swapped before the final permutation.
    std::memcpy(block, right, 4);
    std::memcpy(block + 4, left, 4);
    Permute(kFinalPermutation, 64, block, output);
}

void DesCrypt::ReversedSubkeys(unsigned char reversed[16][6]) const
{
    for (int i = 0; i < 16; ++i)
        std::memcpy(reversed[i], m_subkeys[15 - i], 6);
}

void DesCrypt::ByteToHex(unsigned char byte, char *&cursor)
{
    *cursor++ = kHexDigits[byte >> 4];
    *cursor++ = kHexDigits[byte & 0x0F];
}

unsigned char DesCrypt::HexToNibble(char digit)
{
    if (digit >= '0' && digit <= '9')
        return static_cast<unsigned char>(digit - '0');
    if (digit >= 'A' && digit <= 'F')
        return static_cast<unsigned char>(digit - 'A' + 10);
    if (digit >= 'a' && digit <= 'f')
        return static_cast<unsigned char>(digit - 'a' + 10);
    throw DesCryptException("Input text contains a non-hexadecimal character!");
}

void DesCrypt::EncryptToString(const unsigned char *data, size_t length,
                               std::unique_ptr<char[]> *text, size_t *textLength)
{
    if (!m_keySet)
        throw DesCryptException("Encryption Key not set!");
    if (!text || !textLength)
        throw DesCryptException("Bad output buffer");
    if (!data)
        length = 0;
    const size_t blocks = (length + 7) / 8;
    const size_t size = 16 * blocks + 1;
    std::unique_ptr<char[]> result(new char[size]());
    char *cursor = result.get();
    for (size_t b = 0; b < blocks; ++b) {
        unsigned char plain[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const size_t take = length - 8 * b < 8 ? length - 8 * b : 8;
        std::memcpy(plain, data + 8 * b, take);
        unsigned char cipher[8];
        ProcessBlock(m_subkeys, plain, cipher);
        for (unsigned char byte : cipher)
            ByteToHex(byte, cursor);
    }
    *text = std::move(result);
    *textLength = size;
}

void DesCrypt::DecryptFromString(const char *text, std::unique_ptr<unsigned char[]> *bytes,
                                 size_t *length)
{
    const size_t digits = text ? std::strlen(text) : 0;
    if (digits % 16 != 0)
        throw DesCryptException("Input string is not a multiple of 16 characters!");
    if (!bytes || !length)
        throw DesCryptException("Bad output buffer");
    const size_t size = digits / 2;
    std::unique_ptr<unsigned char[]> cipher(new unsigned char[size > 0 ? size : 1]());
    for (size_t i = 0; i < size; ++i)
        cipher[i] = static_cast<unsigned char>((HexToNibble(text[2 * i]) << 4) |
                                               HexToNibble(text[2 * i + 1]));
    std::unique_ptr<unsigned char[]> plain(new unsigned char[size > 0 ? size : 1]());
    unsigned char reversed[16][6];
    ReversedSubkeys(reversed);
    for (size_t offset = 0; offset < size; offset += 8)
        ProcessBlock(reversed, cipher.get() + offset, plain.get() + offset);
    *bytes = std::move(plain);
    *length = size;
}

void DesCrypt::EncryptToFile(const unsigned char *data, size_t length, const char *path)
{
    if (!m_keySet)
        throw DesCryptException("Encryption Key not set!");
    if (!path || !*path)
        throw DesCryptException("Null output file argument passed to DesCrypt::EncryptToFile!");
    std::FILE *file = std::fopen(path, "wb");
    if (!file)
        throw DesCryptException("Could not open output file in DesCrypt::EncryptToFile!");
    if (!data)
        length = 0;
    bool written = true;
    for (size_t offset = 0; offset < length && written; offset += 8) {
        unsigned char plain[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(plain, data + offset, length - offset < 8 ? length - offset : 8);
        unsigned char cipher[8];
        ProcessBlock(m_subkeys, plain, cipher);
        written = std::fwrite(cipher, 1, 8, file) == 8;
    }
    written = (std::fclose(file) == 0) && written;
    if (!written)
        throw DesCryptException("Could not write output file in DesCrypt::EncryptToFile!");
}

void DesCrypt::DecryptFromFile(const char *path, std::unique_ptr<unsigned char[]> *bytes,
                               size_t *length)
{
    if (!path || !*path)
        throw DesCryptException("Null input file argument passed to DesCrypt::DecryptFromFile!");
    if (!bytes || !length)
        throw DesCryptException("Bad output buffer");
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        throw DesCryptException("Could not open input file in DesCrypt::DecryptFromFile!");
    std::vector<unsigned char> cipher;
    unsigned char chunk[4096];
    bool readable = true;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        cipher.insert(cipher.end(), chunk, chunk + n);
        if (n < sizeof chunk) {
            readable = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    if (!readable)
        throw DesCryptException("Could not open input file in DesCrypt::DecryptFromFile!");
    const size_t size = cipher.size() / 8 * 8;
    std::unique_ptr<unsigned char[]> plain(new unsigned char[size > 0 ? size : 1]());
    unsigned char reversed[16][6];
    ReversedSubkeys(reversed);
    for (size_t offset = 0; offset < size; offset += 8)
        ProcessBlock(reversed, cipher.data() + offset, plain.get() + offset);
    *bytes = std::move(plain);
    *length = size;
}
